// Where the parts of a FAT volume lie in its image.
#pragma once

#include "media/image_file.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace morvile {

enum class FatType { fat12, fat16, fat32 };

// Where the parts of one FAT volume lie in its image, in bytes from the start of the image.
struct FatLayout {
    FatType type = FatType::fat12;
    std::uint32_t bytes_per_cluster = 0;
    std::uint64_t fat_offset = 0; // the FAT copy in use
    std::uint64_t fat_bytes = 0;
    std::uint64_t root_offset = 0; // the fixed root of FAT12 and FAT16
    std::uint32_t root_entries = 0;
    std::uint32_t root_cluster = 0; // the root of FAT32
    std::uint64_t data_offset = 0;  // cluster 2
    // Data clusters that both the BPB counts and the FAT can describe: 2 .. cluster_count + 1.
    std::uint32_t cluster_count = 0;

    std::uint32_t last_cluster() const { return cluster_count + 1; }
};

// The layout of the FAT volume in the image: a bare volume, a BPB-less floppy of MS-DOS 1.x
// known by its media byte, or the first FAT partition of a partitioned disk. nullopt when none
// is there or its figures do not fit together or in the image.
std::optional<FatLayout> find_fat_layout(const ImageFile& image);

inline std::uint16_t little_u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline std::uint32_t little_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(little_u16(bytes, offset)) |
           static_cast<std::uint32_t>(little_u16(bytes, offset + 2)) << 16;
}

} // namespace morvile
