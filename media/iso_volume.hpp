// ISO 9660 discs as an MS-DOS CD-ROM extension shows them.
#pragma once

#include "dos/volume.hpp"
#include "media/image_file.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace morvile {

// Where the data track's sectors lie in an image: cooked 2048-byte sectors, or raw 2352-byte
// sectors whose 2048 bytes of user data follow a header (MODE1: 16 bytes; MODE2 form 1: 24).
struct DataTrack {
    static constexpr std::uint32_t cooked_sector_bytes = 2048;
    static constexpr std::uint32_t raw_sector_bytes = 2352;
    static constexpr std::uint32_t mode1_data_offset = 16;
    static constexpr std::uint32_t mode2_data_offset = 24;

    std::uint64_t start = 0; // the byte of the track's first sector
    std::uint32_t sector_bytes = cooked_sector_bytes;
    std::uint32_t data_offset = 0;
};

// The data track of an ISO image, cooked or raw, with "CD001" at its sector 16; nullopt when
// the image holds none.
std::optional<DataTrack> find_iso_track(const ImageFile& image);

// True when `track` holds a volume descriptor ("CD001") at its sector 16.
bool holds_iso_descriptor(const ImageFile& image, const DataTrack& track);

// The primary volume descriptor's tree of the disc in `track`, read-only: names without their
// ";1" version and a trailing ".", aliases for names that are not 8.3 names, directories 0x10,
// files 0x21, the hidden flag adding 0x02, associated files left out, a file in several extents
// as one entry. nullptr when the track has no usable primary volume descriptor.
std::unique_ptr<Volume> open_iso_volume(ImageFile image, const DataTrack& track);

} // namespace morvile
