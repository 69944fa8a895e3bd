// Where the parts of a FAT volume lie in its image.
#pragma once

#include "media/image_file.hpp"
#include "media/partition_table.hpp"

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

// True when sector 0 is a FAT boot sector: its BPB, not a partition table, then decides.
bool starts_with_fat_boot_sector(const ImageFile& image);

// The volume whose boot sector stands at `offset`; with `required_sector_bytes` nonzero only
// one whose BPB gives that sector size. nullopt when none is there or its figures do not fit
// together or in the image.
std::optional<FatLayout> fat_layout_at(const ImageFile& image, std::uint64_t offset,
                                       std::uint32_t required_sector_bytes = 0);

// The first FAT partition of a partitioned disk, as MS-DOS assigns drive C:.
std::optional<FatLayout> fat_layout_in_partitions(const ImageFile& image);

// A BPB-less floppy of MS-DOS 1.x, known by its media byte: only when sector 0 claims no BPB.
std::optional<FatLayout> fat_layout_by_media_byte(const ImageFile& image);

// The layout of the FAT volume in the image: a bare volume, the first FAT partition of a
// partitioned disk, or a BPB-less floppy, in that order.
std::optional<FatLayout> find_fat_layout(const ImageFile& image);

} // namespace morvile
