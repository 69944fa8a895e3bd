// Virtual PC hard disk images (.vhd): fixed and dynamic.
#pragma once

#include "media/decoded.hpp"
#include "media/image_view.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace morvile {

// Where the disk inside a VHD file lies in the file.
struct VhdDisk {
    static constexpr std::uint32_t unallocated = 0xFFFFFFFF;

    std::uint64_t disk_bytes = 0;
    // A fixed disk is bytes 0 to disk_bytes of the file; a dynamic one is blocks of
    // `block_bytes`, each found through the block allocation table.
    bool dynamic = false;
    std::uint64_t block_bytes = 0;
    std::uint64_t bitmap_bytes = 0;   // before each block's data
    std::vector<std::uint32_t> table; // each block's first sector in the file, or unallocated

    // Where disk byte `offset` (below disk_bytes) lies: its place in the file, or nullopt for
    // bytes that read as zeros, and how many bytes on from it lie there in a row.
    struct Piece {
        std::optional<std::uint64_t> file_offset;
        std::uint64_t length = 0;
    };
    Piece locate(std::uint64_t offset) const;
};

// True when the file ends with a VHD footer ("conectix"), or holds the footer's copy at its
// start as a dynamic disk does.
bool looks_like_vhd(const ImageView& file);

// The disk of a VHD file. The footer (the 512 bytes at the end, or 511 as the oldest writers
// left it; for a dynamic disk its copy at the start stands in when the end is damaged) has its
// check sum checked, and so has a dynamic disk's header; the allocation table must lie inside
// the file and cover the disk. Differencing disks, which need their parent, are refused with a
// reason, as are damaged footers and headers.
Decoded<VhdDisk> decode_vhd(const ImageView& file);

// The disk as a view of its own: a fixed disk's range of the file, or a dynamic disk's blocks
// read through its table, unallocated ones as zeros.
ImageView vhd_disk_view(const ImageView& file, VhdDisk disk);

} // namespace morvile
