// Disk images and block devices opened for reading, as views the disk readers take.
#pragma once

#include "drives/disk_stack.hpp"
#include "media/decoded.hpp"
#include "media/image_view.hpp"
#include "posix/file_descriptor.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace morvile {

// The view of a regular file or block device, read and never written; a device's view gives
// the logical sector size the device reports. A floppy-sized image is kept in memory as it is
// read. Else the reason: the host's error (missing, no medium, no permission), or what the path
// is where it is no disk (empty, a folder, a FIFO, a character device, a socket).
[[nodiscard]] Decoded<ImageView> view_of_host_file(const std::string& host_path);

// What a file of this mode is, in words, for a reason ("a FIFO (named pipe)", "a folder").
std::string_view kind_of_file(mode_t mode);

// The stamp of the file at `host_path` now; nullopt when it cannot be had.
std::optional<FileStamp> stamp_of(const std::string& host_path);

// The view of a file already open for reading (an unpacked image in a temporary file), read
// piece by piece; nullopt when it is empty or cannot be measured.
std::optional<ImageView> view_of_file(FileDescriptor fd);

} // namespace morvile
