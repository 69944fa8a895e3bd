// Writes the Alcohol, CloneCD, toc and ECM seeds of fuzz_disk_formats around an ISO image, with the
// tests' own writer: each descriptor with its image behind it.
#include "tests/support/cd_descriptors.hpp"
#include "tests/support/ecm_writer.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace {

void write_seed(const std::string& path, char mode, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.put(mode);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    using namespace morvile::testing;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string iso((std::istreambuf_iterator<char>(in)), {});
    const std::string folder = argv[2];
    int n = 0;
    for (const std::uint32_t sector : {2048U, 2352U, 2448U}) {
        const auto made = mds_image(iso, {sector, 1, sector == 2352, "*.mdf", sector == 2448});
        write_seed(folder + "/mds-" + std::to_string(n++), '\x02', made.descriptor + made.image);
    }
    for (const int mode : {1, 2}) {
        const auto made = ccd_image(iso, mode, mode == 2);
        write_seed(folder + "/ccd-" + std::to_string(n++), '\x03', made.descriptor);
    }
    write_seed(folder + "/toc-" + std::to_string(n++), '\x04',
               "CD_ROM\nCD_TEXT { LANGUAGE_MAP { 0 : EN } }\n// Track 1\nTRACK AUDIO\nNO COPY\n"
               "FILE \"a.bin\" 0 00:04:00\nTRACK MODE1_RAW RW_RAW\nPREGAP 00:02:00\n"
               "DATAFILE \"a.bin\" #705600 00:10:00\nTRACK MODE2_FORM_MIX\nZERO MODE2 00:02:00\n"
               "START\nFILE \"b \\\"x\\\".bin\" 00:01:00 0\nINDEX 00:01:00\n");
    write_seed(folder + "/ecm-1", '\x06', morvile::testing::ecm_file(mode1_sectors(iso)));
    write_seed(folder + "/ecm-2", '\x06',
               morvile::testing::ecm_file(mode2_sectors(iso, false) + mode2_sectors(iso, true)));
    return 0;
}
