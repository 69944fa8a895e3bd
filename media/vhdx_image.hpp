// Hyper-V's VHDX disks: fixed and dynamic.
#pragma once

#include "media/decoded.hpp"
#include "media/image_view.hpp"

namespace morvile {

// True when the file begins with "vhdxfile".
bool looks_like_vhdx(const ImageView& file);

// The disk of a VHDX file as a view: the current header (of the two whose check sums hold,
// the one written last), the region table, the metadata's block size, disk size and sector
// size, and the block table, blocks not present or zero reading as zeros. Check sums
// (CRC-32C) of headers and region tables are checked. A differencing disk, which needs its
// parent, and a disk whose log was not replayed are refused with a reason.
Decoded<ImageView> vhdx_disk(const ImageView& file);

} // namespace morvile
