// Teledisk files with advanced compression, made from the format's description: no tool on
// Debian writes them, so the tests compress the normal files dsktrans writes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvile::testing {

// `plain` in the LZSS code with adaptive Huffman codes: a 4096-byte window of blanks whose
// first write is 60 bytes before its end; literals and matches of 3 to 60 bytes found greedily,
// the match's distance back coded as 6 high bits in the fixed code and 6 plain bits.
std::vector<std::uint8_t> lzss_huffman_compress(std::span<const std::uint8_t> plain);

// A normal ("TD") Teledisk file as the advanced-compression ("td") file of the same disk: the
// signature changed, the header's check sum made again, the rest compressed.
std::vector<std::uint8_t> advanced_teledisk(std::span<const std::uint8_t> normal);

// Teledisk's CRC-16, worked out on its own: polynomial 0xA097, from 0, most significant bit
// first.
std::uint16_t teledisk_check(std::span<const std::uint8_t> bytes);

} // namespace morvile::testing
