// ImageDisk (.IMD) floppy images.
#pragma once

#include "media/decoded.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace morvile {

// True when `file` begins as an ImageDisk file does ("IMD ").
bool looks_like_imd(std::span<const std::uint8_t> file);

// The raw image an ImageDisk file stands for: after the text header (ended by 0x1A), each track
// gives its mode, cylinder, head, sector count and size (or a table of sizes), its sector
// numbering map and optional cylinder and head maps, and a record per sector: unavailable (read
// as zeros), data, or one byte filling the sector, each with or without the deleted-data and
// error marks. The sectors are laid out by `FloppyTracks`.
Decoded<std::vector<std::uint8_t>> decode_imd(std::span<const std::uint8_t> file);

} // namespace morvile
