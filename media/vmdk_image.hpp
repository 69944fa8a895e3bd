// VMware's VMDK disks: a sparse extent (monolithic sparse, stream-optimized, or one extent of
// a split disk) and the text descriptor that names a disk's extents.
#pragma once

#include "media/decoded.hpp"
#include "media/image_view.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

// One extent line of a descriptor: so many sectors of the disk, from a file or zeros.
struct VmdkExtent {
    enum class Kind : std::uint8_t { flat, sparse, zero };
    Kind kind = Kind::flat;
    std::uint64_t sectors = 0;
    std::string file;                 // as the descriptor writes it; empty for zeros
    std::uint64_t offset_sectors = 0; // where a flat extent's bytes start in its file
};

// True when the file begins with a sparse extent's magic, "KDMV".
bool looks_like_vmdk_sparse(const ImageView& file);
// True when the file begins as a descriptor does: "# Disk DescriptorFile".
bool looks_like_vmdk_descriptor(const ImageView& file);

// The extents of a descriptor's text, in disk order. A disk over a parent (a parentCID other
// than ffffffff), an extent of a kind that is not flat, sparse or zero, and a descriptor that
// names no extent are refused with a reason.
Decoded<std::vector<VmdkExtent>> parse_vmdk_descriptor(std::string_view text);

// The disk of a sparse extent file as a view: its grains found through the grain directory
// and tables (the directory at the end for a stream-optimized file), grains never written as
// zeros, compressed grains expanded (with zlib; a build without it gives a reason). A file
// whose embedded descriptor names a parent is refused with a reason.
Decoded<ImageView> vmdk_sparse_disk(const ImageView& file);

// The disk of a descriptor's extents, `files[i]` holding extent i's file (any view for a zero
// extent): flat extents as ranges of their files, sparse ones through their tables.
Decoded<ImageView> vmdk_disk(std::span<const VmdkExtent> extents, std::span<const ImageView> files);

} // namespace morvile
