// Opening a disk file or device as a volume, whatever kind of disk it holds.
#pragma once

#include "dos/volume.hpp"

#include <memory>
#include <string>

namespace morvile {

// The volume on a regular file or block device, read and never written. A name ending in
// ".cue" (any case) is a cue sheet whose data track is read. Otherwise the first of these that
// the disk holds decides: a FAT boot sector at its start, an ISO 9660 disc of 2048-byte sectors,
// one of raw 2352-byte sectors, a partition table (its first FAT partition), a BPB-less floppy
// known by its media byte. nullptr for a disk that is not ready: missing, no medium, none of
// these, or too damaged to read.
std::unique_ptr<Volume> open_disk_image(const std::string& host_path);

} // namespace morvile
