// Reading the file allocation table in windows.
#include "media/fat_table.hpp"

#include "media/byte_order.hpp"

#include <algorithm>
#include <cstring>

namespace morvile {
namespace {

// A multiple of every entry width, so that no FAT16 or FAT32 entry straddles two windows; a
// whole FAT12 is far smaller.
constexpr std::uint64_t window_bytes = std::uint64_t{64} << 10;

constexpr std::uint32_t fat32_entry_mask = 0x0FFFFFFF;
constexpr std::uint32_t fat12_entry_mask = 0x0FFF;
constexpr unsigned fat12_odd_shift = 4;

std::size_t entry_width(FatType type) {
    return type == FatType::fat32 ? 4 : 2;
}

// Free entries of a run of whole FAT16 or FAT32 entries. A free entry is zero in every byte
// but FAT32's top four bits, whatever the byte order, so each is one load and one test.
std::uint64_t count_free_entries(std::span<const std::uint8_t> entries, FatType type) {
    // Counted in 32 bits with plain indexes, a form the compiler turns into vector code; a
    // window holds far fewer than 2^32 entries.
    std::uint32_t count = 0;
    const std::uint8_t* const bytes = entries.data();
    if (type == FatType::fat32) {
        std::uint32_t in_use_bits = 0;
        std::memcpy(&in_use_bits, "\xFF\xFF\xFF\x0F", sizeof in_use_bits);
        const std::size_t n = entries.size() / sizeof(std::uint32_t);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t value;
            std::memcpy(&value, bytes + i * sizeof value, sizeof value);
            count += (value & in_use_bits) == 0 ? 1u : 0u;
        }
        return count;
    }
    const std::size_t n = entries.size() / sizeof(std::uint16_t);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t value;
        std::memcpy(&value, bytes + i * sizeof value, sizeof value);
        count += value == 0 ? 1u : 0u;
    }
    return count;
}

} // namespace

FatTable::FatTable(const FatLayout& layout) : layout_(layout) {
    used_bytes_ = std::min(layout_.fat_bytes,
                           entry_offset(layout_.last_cluster()) + entry_width(layout.type));
}

bool FatTable::load(const ImageView& image) {
    return window(image, 0).size() == std::min(window_bytes, used_bytes_);
}

std::uint64_t FatTable::entry_offset(std::uint32_t cluster) const {
    const std::uint64_t n = cluster;
    switch (layout_.type) {
    case FatType::fat12:
        return n + n / 2;
    case FatType::fat16:
        return n * 2;
    case FatType::fat32:
        return n * 4;
    }
    return 0;
}

std::span<const std::uint8_t> FatTable::window(const ImageView& image, std::uint64_t index) {
    ++uses_;
    // The window asked for, else the one used longest ago (one never loaded first).
    Window* oldest = &windows_[0];
    for (Window& w : windows_) {
        if (w.loaded && w.index == index) {
            w.last_use = uses_;
            return w.bytes;
        }
        if (w.last_use < oldest->last_use)
            oldest = &w;
    }
    Window& w = *oldest;
    w.index = index;
    w.loaded = true;
    w.last_use = uses_;
    const std::uint64_t start = index * window_bytes;
    w.bytes =
        start < used_bytes_
            ? image.read(layout_.fat_offset + start,
                         static_cast<std::size_t>(std::min(window_bytes, used_bytes_ - start)),
                         w.buffer)
            : std::span<const std::uint8_t>{};
    return w.bytes;
}

std::optional<std::uint32_t> FatTable::entry(const ImageView& image, std::uint32_t cluster) {
    const std::uint64_t offset = entry_offset(cluster);
    const auto bytes = window(image, offset / window_bytes);
    const auto within = static_cast<std::size_t>(offset % window_bytes);
    if (within > bytes.size() || bytes.size() - within < entry_width(layout_.type))
        return std::nullopt;
    switch (layout_.type) {
    case FatType::fat12: {
        const std::uint32_t pair = little_u16(bytes, within);
        return (cluster % 2 != 0 ? pair >> fat12_odd_shift : pair) & fat12_entry_mask;
    }
    case FatType::fat16:
        return little_u16(bytes, within);
    case FatType::fat32:
        return little_u32(bytes, within) & fat32_entry_mask;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> FatTable::next(const ImageView& image, std::uint32_t cluster) {
    if (cluster < first_data_cluster || cluster > layout_.last_cluster())
        return std::nullopt;
    const auto value = entry(image, cluster);
    if (!value || *value < first_data_cluster || *value > layout_.last_cluster())
        return std::nullopt;
    return value;
}

std::uint64_t FatTable::free_clusters(const ImageView& image) {
    std::uint64_t count = 0;
    if (layout_.type == FatType::fat12) {
        // Two packed entries in three bytes, taken a pair at a time straight from the window
        // (a FAT12 table, at most 6 KiB, lies in the first); the clusters of a pair cut short
        // by a damaged table's end one by one.
        const auto bytes = window(image, 0);
        std::uint32_t cluster = first_data_cluster;
        for (std::size_t at = entry_offset(cluster);
             cluster < layout_.last_cluster() && at + 3 <= bytes.size(); cluster += 2, at += 3) {
            const std::uint32_t low = bytes[at] | (bytes[at + 1] & 0x0Fu) << 8;
            const std::uint32_t high = bytes[at + 1] >> 4 | std::uint32_t{bytes[at + 2]} << 4;
            count += (low == 0 ? 1u : 0u) + (high == 0 ? 1u : 0u);
        }
        for (; cluster <= layout_.last_cluster(); ++cluster) {
            const auto value = entry(image, cluster);
            if (value && *value == 0)
                ++count;
        }
        return count;
    }
    // A large FAT32 has millions of entries: they are counted straight from each window, in
    // FAT order, so each window is read once and an entry costs a load and a test.
    const std::size_t width = entry_width(layout_.type);
    const std::uint64_t first = entry_offset(first_data_cluster);
    const std::uint64_t end = entry_offset(layout_.last_cluster()) + width;
    for (std::uint64_t index = first / window_bytes; index * window_bytes < end; ++index) {
        const auto bytes = window(image, index);
        const std::uint64_t start = index * window_bytes;
        const auto from = static_cast<std::size_t>(std::max(first, start) - start);
        const auto to = static_cast<std::size_t>(std::min(end, start + bytes.size()) - start);
        if (from < to)
            count += count_free_entries(bytes.subspan(from, to - from), layout_.type);
    }
    return count;
}

} // namespace morvile
