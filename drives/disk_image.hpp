// Choosing the reader for a disk file or device, and opening it as a volume.
#pragma once

#include "dos/code_page.hpp"
#include "dos/volume.hpp"
#include "drives/disk_stack.hpp"
#include "drives/temporary_bytes.hpp"
#include "media/disk_probe.hpp"
#include "media/image_view.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvile {

// The volume on one disk of a stack, read and never written: the one way a path becomes a
// disk. A held image (unpacked when the stack was set up) is read while its file is unchanged;
// a name ending in ".cue" (any case) is a cue sheet whose data track is read, one ending in
// ".mds" an Alcohol descriptor of the image it names (".mdf"), one ending in ".ccd" a CloneCD
// control file of the image of its own name with ".img", one ending in ".toc" a cdrdao table of
// contents of the files it names; any other file is opened, unpacked
// where it is a compressed file or an archive, and its bytes tell its kind
// (`volume_of_image`). A disk that is not ready gives the reason it cannot be read (the file
// cannot be opened, its format is damaged or not one the program reads), which the drive
// table hands on. A descriptor's data file that does not exist under the name it gives is
// looked for in any case (`named_file`). A CD's names are made in `code_page`; a FAT disk's
// are its own.
OpenedVolume volume_of_disk_source(const DiskSource& disk, const CodePage& code_page = CodePage());

// The image in a file unpacked from an archive (`unpack_file`, `unpack_each`) when it opens as
// a disk: the file itself, or a compressed image in it unpacked, held in `memory` as far as it
// goes; nullopt when it holds no disk. For the listing of an archive of several disks into a
// stack.
std::optional<ImageView> member_disk_image(const ImageView& unpacked,
                                           const std::shared_ptr<UnpackMemory>& memory);

// True for a path whose name ends in ".cue", in any case.
bool is_cue_sheet_name(std::string_view path);

} // namespace morvile
