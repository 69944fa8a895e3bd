// The disk images of one table of blocks: VirtualBox's VDI (static and dynamic), QEMU's QED
// and Parallels' expandable disks.
#pragma once

#include "media/decoded.hpp"
#include "media/image_view.hpp"

namespace morvile {

// Each format by its signature: the VDI signature at byte 64, "QED" and a NUL at the start,
// "WithoutFreeSpace" or "WithouFreSpacExt" at the start.
bool looks_like_vdi(const ImageView& file);
bool looks_like_qed(const ImageView& file);
bool looks_like_parallels(const ImageView& file);

// The disk of each as a view: its blocks found through the table, blocks never written as
// zeros. A disk that needs another (a VDI difference or undo disk, a QED disk over a backing
// file) is refused with a reason, as is a header or table that does not fit the file.
Decoded<ImageView> vdi_disk(const ImageView& file);
Decoded<ImageView> qed_disk(const ImageView& file);
Decoded<ImageView> parallels_disk(const ImageView& file);

} // namespace morvile
