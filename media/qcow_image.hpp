// QEMU's copy-on-write disk images: qcow2 (versions 2 and 3) and the first qcow.
#pragma once

#include "media/decoded.hpp"
#include "media/image_view.hpp"

namespace morvile {

// True when the file begins with the qcow magic, "QFI" and 0xFB (both versions).
bool looks_like_qcow(const ImageView& file);

// The disk of a qcow or qcow2 file as a view: its clusters found through the two levels of
// tables, unallocated and zero clusters as zeros, compressed clusters expanded (with zlib; a
// build without it gives a reason for a disk that has one). A disk over a backing file, an
// encrypted one, one with its data in another file and one of features not known are refused
// with a reason, as is a header or table that does not fit the file.
Decoded<ImageView> qcow_disk(const ImageView& file);

} // namespace morvile
