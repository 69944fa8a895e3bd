// The file allocation table of one FAT volume.
#pragma once

#include "media/fat_layout.hpp"
#include "media/image_view.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvile {

// The file allocation table of one volume, read in windows of 64 KiB as the chains and the free
// count need them, a few kept at a time: a FAT12 table and most FAT16 ones are one window, and a
// FAT32 of any size costs a few hundred kilobytes of memory, not its whole table. A tree's
// directories lie close together on the disk, so its chains are found in few windows.
class FatTable final {
public:
    explicit FatTable(const FatLayout& layout);
    // Windows hold views into their own buffers or into the image: never copied or moved.
    FatTable(const FatTable&) = delete;
    FatTable& operator=(const FatTable&) = delete;

    // Reads the first window, which is the whole FAT unless it is large; false when that fails.
    bool load(const ImageView& image);

    // The cluster after `cluster` in its chain; nullopt at the end of the chain and wherever
    // the entry holds no cluster of the volume (free, bad, reserved or out of range).
    std::optional<std::uint32_t> next(const ImageView& image, std::uint32_t cluster);

    std::uint64_t free_clusters(const ImageView& image);

private:
    struct Window {
        std::uint64_t index = 0;
        ReadBuffer buffer;
        std::span<const std::uint8_t> bytes;
        bool loaded = false;
        std::uint64_t last_use = 0;
    };

    std::uint64_t entry_offset(std::uint32_t cluster) const;
    std::span<const std::uint8_t> window(const ImageView& image, std::uint64_t index);
    std::optional<std::uint32_t> entry(const ImageView& image, std::uint32_t cluster);

    FatLayout layout_;
    std::uint64_t used_bytes_ = 0; // the part of the FAT that covers the volume's clusters
    std::array<Window, 4> windows_;
    std::uint64_t uses_ = 0;
};

} // namespace morvile
