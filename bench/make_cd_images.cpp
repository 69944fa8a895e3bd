// Writes the CD image formats the benchmark times, around an ISO image, with the tests' own
// writers (no Debian tool writes Alcohol, CloneCD or ECM files): disc.mds and disc.mdf, disc.ccd
// with disc.img and disc.sub, disc.toc with disc.bin (raw mode 1 sectors with their EDC and
// parity), and disc.bin.ecm.
#include "tests/support/cd_descriptors.hpp"
#include "tests/support/ecm_writer.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_cd_images <iso> <folder>\n";
        return 2;
    }
    using namespace morvile::testing;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string iso((std::istreambuf_iterator<char>(in)), {});
    const std::string folder = argv[2];
    const auto raw = mode1_sectors(iso);
    MdsLayout layout;
    const auto mds = mds_image(iso, layout);
    write(folder + "/disc.mds", mds.descriptor);
    write(folder + "/disc.mdf", mds.image);
    const auto ccd = ccd_image(iso, 1);
    write(folder + "/disc.ccd", ccd.descriptor);
    write(folder + "/disc.img", ccd.image);
    write(folder + "/disc.sub", ccd.subchannel);
    write(folder + "/disc.bin", raw);
    const std::size_t sectors = raw.size() / 2352;
    const auto two = [](std::size_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    write(folder + "/disc.toc", "CD_ROM\n\nTRACK MODE1_RAW\nDATAFILE \"disc.bin\" " +
                                    two(sectors / 75 / 60) + ":" + two(sectors / 75 % 60) + ":" +
                                    two(sectors % 75) + "\n");
    write(folder + "/disc.bin.ecm", ecm_file(raw));
    return 0;
}
