// RAR 5 archives written by the test itself: no tool Debian ships writes RAR, so this writer
// makes them from the published RAR 5.0 technical note (its general block layout, the main
// archive, file and end of archive headers, vint numbers and CRC32), with the store method only.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace morvile::testing {

// One file of an archive: its name (forward slashes) and its bytes.
using Rar5File = std::pair<std::string, std::string>;

// A RAR 5 archive holding `files` stored, unpacked, in that order.
std::string rar5_store_archive(const std::vector<Rar5File>& files);

// The same archive split into volumes (name.part1.rar, name.part2.rar, ...) of the files'
// data cut every `volume_data_bytes` bytes: each volume has its own signature, main header
// (marked as a volume, with its number) and end header, and a file whose data runs on is
// continued by a header of the same name in the next volume.
std::vector<std::string> rar5_store_volumes(const std::vector<Rar5File>& files,
                                            std::size_t volume_data_bytes);

} // namespace morvile::testing
