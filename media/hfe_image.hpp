// HFE floppy images (the floppy emulators' format, version 1): MFM tracks, as the drive's
// head sees them, decoded to sectors.
#pragma once

#include "media/decoded.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace morvile {

// True when `file` begins as an HFE image does ("HXCPICFE", or "HXCHFEV3" for version 3).
bool looks_like_hfe(std::span<const std::uint8_t> file);

// The CRC of IBM floppy fields (CRC-16-CCITT, from 0xFFFF), over the sync marks, the address or
// data mark and the field.
std::uint16_t floppy_crc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0xFFFF);

// The raw image an HFE file stands for: each track of each side, its bit cells taken from the
// file's blocks (256 bytes of side 0, then 256 of side 1, least significant bit first), decoded
// as IBM MFM: a sector is an address mark (three A1 sync marks, 0xFE, cylinder, head, number,
// size code, CRC) followed by its data mark (0xFB, or 0xF8 for deleted data) and data. An
// address whose CRC fails is left out; data whose CRC fails is kept, as a drive would give it.
// The sectors are laid out by `FloppyTracks`. Version 3 files and tracks of another encoding
// (FM, Amiga MFM) are refused with a reason.
Decoded<std::vector<std::uint8_t>> decode_hfe(std::span<const std::uint8_t> file);

} // namespace morvile
