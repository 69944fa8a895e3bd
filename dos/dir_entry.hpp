// One directory entry as a search delivers it, and the attribute bits.
#pragma once

#include "dos/short_name.hpp"

#include <cstdint>
#include <vector>

namespace morvile {

namespace attribute {
inline constexpr std::uint8_t read_only = 0x01;
inline constexpr std::uint8_t hidden = 0x02;
inline constexpr std::uint8_t system = 0x04;
inline constexpr std::uint8_t volume_label = 0x08;
inline constexpr std::uint8_t directory = 0x10;
inline constexpr std::uint8_t archive = 0x20;
inline constexpr std::uint8_t long_name = 0x0F;
} // namespace attribute

// One directory entry as a search delivers it.
struct DirEntry {
    ShortName name;
    std::uint8_t attribute = 0;
    std::int64_t size = 0; // 64-bit: host files and FAT32 volumes outgrow 2 GiB
    // The size and the read-only bit are not known yet, and the attribute holds only what the
    // name and the type tell: the volume fills them in (`Volume::complete`) when a search
    // delivers the entry, so an entry never shown costs nothing.
    bool details_later = false;
};

using DirectoryEntries = std::vector<DirEntry>;

} // namespace morvile
