// An HFE writer for the tests, written from the published HFE description: no Debian package
// writes HFE files. A raw floppy becomes IBM MFM tracks (gaps, sync marks, address and data
// fields with their CRCs), side 0 and side 1 in alternate blocks of 256 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvile::testing {

struct HfeGeometry {
    int cylinders = 80;
    int heads = 2;
    int sectors = 18;
    int first_sector = 1;
    // The order in which a track's sectors follow each other (1 for none).
    int interleave = 1;
};

// The HFE file of a raw floppy of 512-byte sectors laid out cylinder, head, sector.
std::vector<std::uint8_t> hfe_image(std::span<const std::uint8_t> raw, const HfeGeometry& geometry);

// The MFM cells of one side of a track, as hfe_image writes them (least significant bit first).
std::vector<std::uint8_t> mfm_track(std::span<const std::uint8_t> raw, const HfeGeometry& geometry,
                                    int cylinder, int head);

} // namespace morvile::testing
