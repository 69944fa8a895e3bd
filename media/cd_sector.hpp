// The error-detection and error-correction bytes of CD-ROM sectors (ECMA-130 annexes A and
// B), rebuilt where an image format leaves them out.
#pragma once

#include <cstdint>
#include <span>

namespace morvile {

namespace cd_sector {
constexpr std::size_t raw_bytes = 2352;
constexpr std::size_t sync_bytes = 12;
constexpr std::size_t header_bytes = 4; // address (minute, second, frame in BCD) and mode
constexpr std::size_t mode1_edc_at = 2064;
constexpr std::size_t p_parity_at = 2076;
constexpr std::size_t q_parity_at = 2248;
constexpr std::size_t form1_edc_at = 2072;
constexpr std::size_t form2_edc_at = 2348;
} // namespace cd_sector

// The EDC of `bytes`: ECMA-130's 32-bit CRC (x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1),
// least significant bit first, from zero; stored least significant byte first.
std::uint32_t cd_edc(std::span<const std::uint8_t> bytes);

// Writes the sync pattern at the start of a raw sector.
void put_cd_sync(std::span<std::uint8_t, cd_sector::raw_bytes> sector);

// Writes the P and Q parity bytes of a raw sector over its header, data, EDC and the bytes
// before the parity (Reed-Solomon product code over GF(2^8)), the header taken as it stands:
// a mode 2 form 1 sector's parity is computed with its address zeroed, which the caller does.
void put_cd_ecc(std::span<std::uint8_t, cd_sector::raw_bytes> sector);

// The whole sector of mode 1 from its address (bytes 12 to 14) and its 2048 bytes of data (at
// 16): sync, mode byte, EDC, eight zero bytes and parity.
void complete_mode1_sector(std::span<std::uint8_t, cd_sector::raw_bytes> sector);

// The rest of a mode 2 sector from its subheader (twice, at 16) and data: form 1 (2048 bytes
// of data at 24; EDC and parity, computed with a zero address) or form 2 (2324 bytes at 24;
// EDC only). Sync and header are the caller's.
void complete_mode2_sector(std::span<std::uint8_t, cd_sector::raw_bytes> sector, bool form2);

} // namespace morvile
