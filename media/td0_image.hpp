// Teledisk (.TD0) floppy images.
#pragma once

#include "media/decoded.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace morvile {

// True when `file` begins with a Teledisk signature: "TD" (normal) or "td" (advanced
// compression).
bool looks_like_td0(std::span<const std::uint8_t> file);

// Teledisk's CRC-16 (polynomial 0xA097, no reflection, starting at 0) over `bytes`.
std::uint16_t teledisk_crc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// The raw image a Teledisk file stands for. The 12-byte header (its check sum is checked)
// says whether the rest is compressed: "td" files of version 2.0 on are expanded with the
// LZSS-Huffman code (`LzssHuffmanStream`); those of version 1.x, compressed another way, are
// refused with a reason. Then the optional comment block (its check sum is checked), the
// tracks (sector count, cylinder, head and a check byte) up to the count 0xFF, and each
// sector's header (cylinder, head, number, size code, flags, check byte) and data block: raw,
// a repeated 2-byte pattern, or runs of literal bytes and repeated patterns; the check byte of
// every sector's data is checked. The sectors are laid out by `FloppyTracks`.
Decoded<std::vector<std::uint8_t>> decode_td0(std::span<const std::uint8_t> file);

} // namespace morvile
