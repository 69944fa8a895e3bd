// Opening a FAT disk image or device as a volume.
#pragma once

#include "dos/volume.hpp"
#include "media/fat_layout.hpp"
#include "media/image_view.hpp"

#include <memory>

namespace morvile {

// The FAT12, FAT16 or FAT32 volume at `layout` in `volume` (a bare volume or floppy image, or
// one partition of a disk), told apart from other kinds of disk already. It is read, never
// written. nullptr when its FAT cannot be read. `kind` is what the index calls its disk.
std::unique_ptr<Volume> open_fat_volume(ImageView volume, const FatLayout& layout,
                                        DiskKind kind = DiskKind::fat_image);

} // namespace morvile
