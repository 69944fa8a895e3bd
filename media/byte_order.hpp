// Numbers stored in disk structures: little-endian (FAT, MBR, GPT, ISO 9660's first half) and
// big-endian (ISO 9660's second half, and image formats such as VHD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvile {

// Each reads at `offset` of `bytes`; the caller has checked that the number lies inside.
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

inline std::uint16_t big_u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

inline std::uint32_t big_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(big_u16(bytes, offset)) << 16 |
           static_cast<std::uint32_t>(big_u16(bytes, offset + 2));
}

inline std::uint64_t big_u64(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint64_t>(big_u32(bytes, offset)) << 32 |
           static_cast<std::uint64_t>(big_u32(bytes, offset + 4));
}

} // namespace morvile
