// Writes the Nero seeds of fuzz_disk_formats around an ISO image, with the tests' own writer.
#include "tests/support/nrg_writer.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> iso((std::istreambuf_iterator<char>(in)), {});
    int n = 0;
    for (const int version : {1, 2})
        for (const bool dao : {true, false})
            for (const std::uint32_t sector : {2048U, 2336U, 2352U}) {
                // Gaps of 2 sectors, not 150, keep every seed whole under fuzz/run's input
                // limit: one cut before its footer reaches no chunk.
                const auto image =
                    morvile::testing::nrg_image(iso, {version, dao, sector, n % 3 == 0, 2});
                std::ofstream out(std::string(argv[2]) + "/nrg-" + std::to_string(n++),
                                  std::ios::binary);
                out.put('\x01');
                out.write(reinterpret_cast<const char*>(image.data()),
                          static_cast<std::streamsize>(image.size()));
            }
    return 0;
}
