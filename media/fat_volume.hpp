// Opening a FAT disk image or device as a volume.
#pragma once

#include "dos/volume.hpp"
#include "media/fat_layout.hpp"
#include "media/image_file.hpp"

#include <memory>
#include <string>

namespace morvile {

// A FAT12, FAT16 or FAT32 disk read from a host file or block device: a bare volume or floppy
// image, or a whole-disk image whose MBR names a FAT partition. It is read, never written.
// nullptr when the disk is not ready: missing, no medium, too short or too damaged to read.
std::unique_ptr<Volume> open_fat_volume(const std::string& host_path);

// The FAT volume at `layout` in an image already opened and told apart from other kinds.
std::unique_ptr<Volume> open_fat_volume(ImageFile image, const FatLayout& layout);

} // namespace morvile
