// The partitions of a whole disk, in the order MS-DOS gives them drive letters.
#pragma once

#include "media/image_file.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvile {

inline std::uint16_t little_u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline std::uint32_t little_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(little_u16(bytes, offset)) |
           static_cast<std::uint32_t>(little_u16(bytes, offset + 2)) << 16;
}

inline std::uint64_t little_u64(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint64_t>(little_u32(bytes, offset)) |
           static_cast<std::uint64_t>(little_u32(bytes, offset + 4)) << 32;
}

// One partition: where it starts, in bytes from the start of the disk, and its MBR type byte;
// a GPT partition has no type byte.
struct Partition {
    std::uint64_t offset = 0;
    std::optional<std::uint8_t> mbr_type;
};

// The partitions of the disk whose sectors hold `sector_bytes` bytes, in the order MS-DOS
// assigns drives: the primary partitions of the MBR in table order, then the logical drives
// of its extended partitions along their chains of extended boot records; or, on a GPT disk
// (protective MBR and a header of the right signature), its used entries in table order. Empty
// when sector 0 holds no partition table. Chains that loop or lead outside the disk or their
// extended partition are cut there, and the entries read are bounded, so a damaged table
// costs a few reads.
std::vector<Partition> read_partition_table(const ImageFile& image, std::uint32_t sector_bytes);

} // namespace morvile
