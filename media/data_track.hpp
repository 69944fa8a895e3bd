// Where a CD's data track lies in an image file: its start and the shape of its sectors.
#pragma once

#include <cstdint>

namespace morvile {

// Cooked 2048-byte sectors, or raw 2352-byte sectors whose 2048 bytes of user data follow a
// header (MODE1: 16 bytes; MODE2 form 1: 24).
struct DataTrack {
    static constexpr std::uint32_t user_bytes = 2048;
    static constexpr std::uint32_t cooked_sector_bytes = 2048;
    static constexpr std::uint32_t raw_sector_bytes = 2352;
    static constexpr std::uint32_t mode1_data_offset = 16;
    static constexpr std::uint32_t mode2_data_offset = 24;

    std::uint64_t start = 0; // the byte of the track's first sector
    std::uint32_t sector_bytes = cooked_sector_bytes;
    std::uint32_t data_offset = 0;

    bool cooked() const { return sector_bytes == user_bytes; }
};

} // namespace morvile
