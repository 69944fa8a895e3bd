// Telling disk kinds apart by their bytes, and reading the volume each kind holds.
#pragma once

#include "dos/code_page.hpp"
#include "dos/volume.hpp"
#include "media/decoded.hpp"
#include "media/image_view.hpp"

#include <memory>

namespace morvile {

// A volume, or the reason the disk cannot be read, for the one line a drive that is not ready
// leaves on standard error.
using OpenedVolume = Decoded<std::unique_ptr<Volume>>;

// The volume on the plain bytes of a disk, read and never written. The first of these that
// the disk holds decides: a FAT boot sector at its start, an ISO 9660 disc of 2048-byte
// sectors, one of raw 2352-byte sectors, a partition table (its first FAT partition), a
// BPB-less floppy known by its media byte (the rows of `plain_disk_formats`). A CD's names are
// made in `code_page`; a FAT disk's are its own.
[[nodiscard]] OpenedVolume volume_of_plain_disk(const ImageView& disk,
                                                const CodePage& code_page = CodePage());

// The volume of a disk file in any of the formats the program reads: an ImageDisk or Teledisk
// floppy (decoded into memory), a VHD disk (fixed or dynamic, read as a whole disk), a Nero CD
// image (its first track that holds an ISO 9660 disc), each known by its own signature ("IMD ",
// "TD" or "td" at the start, "conectix" in the VHD footer, "NERO" or "NER5" at the end: the rows
// of `image_formats`, asked in that order), or the bytes as they are (`volume_of_plain_disk`).
[[nodiscard]] OpenedVolume volume_of_image(const ImageView& disk,
                                           const CodePage& code_page = CodePage());

} // namespace morvile
