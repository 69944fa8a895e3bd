// Telling disk kinds apart by their bytes, and reading the volume each kind holds.
#pragma once

#include "dos/code_page.hpp"
#include "dos/volume.hpp"
#include "media/image_view.hpp"

#include <memory>

namespace morvile {

// The volume on the bytes of a disk, read and never written. The first of these that the disk
// holds decides: a FAT boot sector at its start, an ISO 9660 disc of 2048-byte sectors, one of
// raw 2352-byte sectors, a partition table (its first FAT partition), a BPB-less floppy known
// by its media byte. nullptr for a disk that holds none of these or is too damaged to read. A
// CD's names are made in `code_page`; a FAT disk's are its own.
std::unique_ptr<Volume> open_disk_volume(const ImageView& disk,
                                         const CodePage& code_page = CodePage());

} // namespace morvile
