// A fuzz target's committed seeds replayed in the normal build, as libarchive's test_fuzz.c
// replays its reference files: each file of the folders given goes through the target's
// LLVMFuzzerTestOneInput whole, cut short, and with a few bytes changed (by a generator seeded
// from the file, so every run replays the same inputs). A broken invariant aborts, a sanitizer
// build reports what it finds, and the suite fails without clang or libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A custom mutator's call into libFuzzer's own: no mutation here.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t*, std::size_t size, std::size_t) {
    return size;
}

namespace {

constexpr int changed_copies = 8;
constexpr int most_changed_bytes = 16;

void run(std::vector<std::uint8_t> input) {
    // A copy of its own, so the target may not read past it unseen.
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

} // namespace

int main(int argc, char** argv) {
    std::size_t files = 0, inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> seeds;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
            if (entry.is_regular_file())
                seeds.push_back(entry.path());
        std::sort(seeds.begin(), seeds.end());
        for (const auto& seed : seeds) {
            std::ifstream in(seed, std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            ++files;
            run(bytes);
            run({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2)});
            inputs += 2;
            if (bytes.empty())
                continue;
            std::minstd_rand random(static_cast<std::uint32_t>(bytes.size()));
            for (int copy = 0; copy < changed_copies; ++copy) {
                auto changed = bytes;
                const int count = 1 + static_cast<int>(random() % most_changed_bytes);
                for (int b = 0; b < count; ++b)
                    changed[random() % changed.size()] = static_cast<std::uint8_t>(random());
                run(std::move(changed));
                ++inputs;
            }
        }
    }
    std::printf("replayed %zu inputs made from %zu seeds\n", inputs, files);
    // No seed at all is a corpus gone missing, not a pass.
    return files > 0 ? 0 : 1;
}
