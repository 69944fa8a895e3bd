// Writes the HFE seeds of fuzz_sector_images around a raw floppy, with the tests' own writer.
#include "tests/support/hfe_writer.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> raw((std::istreambuf_iterator<char>(in)), {});
    // A 160 KB floppy: 40 cylinders, one head, 8 sectors; its first 8 cylinders, so the seed
    // stays under fuzz/run's input limit.
    const auto image = morvile::testing::hfe_image(raw, {8, 1, 8, 1, 2});
    std::ofstream out(std::string(argv[2]) + "/floppy-160.hfe", std::ios::binary);
    out.put('\x02');
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return 0;
}
