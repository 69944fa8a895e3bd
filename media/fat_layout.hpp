// Where the parts of a FAT volume lie in its image.
#pragma once

#include "media/decoded.hpp"
#include "media/image_view.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvile {

enum class FatType { fat12, fat16, fat32 };

// The first cluster of the data area; the FAT's entries 0 and 1 hold no cluster.
inline constexpr std::uint32_t first_data_cluster = 2;

// Where the parts of one FAT volume lie, in bytes from the start of the volume's view (the
// image, or the partition).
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
    // Where a data cluster of the volume begins. Cluster numbers are below 2^28 and clusters
    // at most 4 MiB: no overflow.
    std::uint64_t cluster_offset(std::uint32_t cluster) const {
        return data_offset + std::uint64_t{cluster - first_data_cluster} * bytes_per_cluster;
    }
};

// True when sector 0 is a FAT boot sector: its BPB, not a partition table, then decides.
bool starts_with_fat_boot_sector(const ImageView& image);

// The volume whose boot sector stands at the start of `volume`; with `required_sector_bytes`
// nonzero only one whose BPB gives that sector size. Else the reason: none is there, or its
// figures do not fit together or in the view ("damaged FAT boot sector: 0 sectors a cluster").
[[nodiscard]] Decoded<FatLayout> fat_layout_at(const ImageView& volume,
                                               std::uint32_t required_sector_bytes = 0);

// Why the boot sector at the start of `disk` cannot be read, where it is one (a jump, then a
// BPB with any of its fields filled in) but unusable, and sector 0 is no partition table; for
// a disk that no reader takes. nullopt for any other disk.
std::optional<std::string> boot_sector_damage(const ImageView& disk);

// A FAT volume in a partition: the partition's view, from its first byte to the end of the
// disk, and where the volume's parts lie in it.
struct FatPartition {
    ImageView volume;
    FatLayout layout;
    // Where the first partition of the table begins, of any kind, in bytes from the disk's start.
    std::uint64_t first_partition_offset = 0;
};

// The reason `first_fat_partition` gives for a disk whose sector 0 holds no partition table.
inline constexpr std::string_view no_partition_table = "no partition table";

// The first FAT partition of a partitioned disk, as MS-DOS assigns drive C:. Else the reason:
// `no_partition_table`, that the table holds no FAT partition, or the damage of its first FAT
// partition ("its first FAT partition: the image is cut short: its FAT lies past its end").
[[nodiscard]] Decoded<FatPartition> first_fat_partition(const ImageView& disk);

// A BPB-less floppy of MS-DOS 1.x, known by its media byte: only when sector 0 claims no BPB.
std::optional<FatLayout> fat_layout_by_media_byte(const ImageView& image);

} // namespace morvile
