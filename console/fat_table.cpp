/*
 * Looks up cluster links in a file allocation table without holding the whole table in memory. A
 * cluster number becomes a byte offset, the offset selects a window of the table, and the entry is
 * decoded from that window's bytes according to the FAT type. Windows are read on demand into a
 * few slots that lookups share, so even a lookup changes the object's state. The image is passed
 * to each call and must be the one the layout describes.
 */
#include "fat_table.hpp"

#include <algorithm>

namespace morvile {
namespace {

// A multiple of every entry width, so that no FAT16 or FAT32 entry straddles two windows; a
// whole FAT12 is far smaller.
constexpr std::uint64_t window_bytes = std::uint64_t{2} << 20;

constexpr std::uint32_t first_data_cluster = 2;
// The top four bits of a FAT32 entry are reserved and not part of the cluster number.
constexpr std::uint32_t fat32_entry_mask = 0x0FFFFFFF;
constexpr std::uint32_t fat12_entry_mask = 0x0FFF;
constexpr unsigned fat12_odd_shift = 4;

// A FAT12 entry has 12 bits but touches two bytes, so it needs 2 bytes present just like FAT16.
std::size_t entry_width(FatType type) {
    return type == FatType::fat32 ? 4 : 2;
}

} // namespace

FatTable::FatTable(const FatLayout& layout) : layout_(layout) {
    // Ends the table after the last cluster's entry, so unused space behind it is not read. For
    // FAT12 with last cluster 2848 that is 4272 + 2 = 4274 bytes, if the FAT is that long.
    used_bytes_ = std::min(layout_.fat_bytes,
                           entry_offset(layout_.last_cluster()) + entry_width(layout.type));
}

bool FatTable::load(const ImageFile& image) {
    // A short first window means the start of the table could not be read in full; later windows
    // are not read until a lookup needs them.
    return window(image, 0).size() == std::min(window_bytes, used_bytes_);
}

std::uint64_t FatTable::entry_offset(std::uint32_t cluster) const {
    const std::uint64_t n = cluster;
    switch (layout_.type) {
    case FatType::fat12:
        // One and a half bytes per entry, rounded down: cluster 4 starts at byte 6, cluster 5 at
        // byte 7, halfway through its first byte.
        return n + n / 2;
    case FatType::fat16:
        return n * 2;
    case FatType::fat32:
        return n * 4;
    }
    return 0;
}

std::span<const std::uint8_t> FatTable::window(const ImageFile& image, std::uint64_t index) {
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        if (windows_[i].loaded && windows_[i].index == index) {
            last_used_ = i;
            return windows_[i].bytes;
        }
    }
    // On a miss the slot after the last used one is replaced, round robin. Spans returned earlier
    // for that slot must no longer be used. A short or empty read is kept like any other, so it is
    // not repeated while the window stays in its slot.
    const std::size_t slot = (last_used_ + 1) % windows_.size();
    Window& w = windows_[slot];
    w.index = index;
    w.loaded = true;
    const std::uint64_t start = index * window_bytes;
    w.bytes =
        start < used_bytes_
            ? image.read(layout_.fat_offset + start,
                         static_cast<std::size_t>(std::min(window_bytes, used_bytes_ - start)),
                         w.buffer)
            : std::span<const std::uint8_t>{};
    last_used_ = slot;
    return w.bytes;
}

std::optional<std::uint32_t> FatTable::entry(const ImageFile& image, std::uint32_t cluster) {
    const std::uint64_t offset = entry_offset(cluster);
    const auto bytes = window(image, offset / window_bytes);
    const auto within = static_cast<std::size_t>(offset % window_bytes);
    // The first test keeps the unsigned subtraction from wrapping when the window is shorter than
    // the offset.
    if (within > bytes.size() || bytes.size() - within < entry_width(layout_.type))
        return std::nullopt;
    switch (layout_.type) {
    case FatType::fat12: {
        const std::uint32_t pair = little_u16(bytes, within);
        // Two neighbours share a byte: from a pair of 0xABCD an odd cluster takes 0xABC and an
        // even one 0xBCD.
        return (cluster % 2 != 0 ? pair >> fat12_odd_shift : pair) & fat12_entry_mask;
    }
    case FatType::fat16:
        return little_u16(bytes, within);
    case FatType::fat32:
        return little_u32(bytes, within) & fat32_entry_mask;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> FatTable::next(const ImageFile& image, std::uint32_t cluster) {
    if (cluster < first_data_cluster || cluster > layout_.last_cluster())
        return std::nullopt;
    const auto value = entry(image, cluster);
    // Free, bad and end-of-chain markers fall outside the data clusters, so they all come back as
    // nullopt, as does an unreadable entry.
    if (!value || *value < first_data_cluster || *value > layout_.last_cluster())
        return std::nullopt;
    return value;
}

std::uint64_t FatTable::free_clusters(const ImageFile& image) {
    // Cluster by cluster in FAT order, so that each window is read once.
    std::uint64_t count = 0;
    for (std::uint32_t cluster = first_data_cluster; cluster <= layout_.last_cluster(); ++cluster) {
        const auto value = entry(image, cluster);
        // An entry that cannot be read is not counted as free.
        if (value && *value == 0)
            ++count;
    }
    return count;
}

} // namespace morvile
