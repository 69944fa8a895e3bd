// Host errno values as the MS-DOS codes a run ends with.
#pragma once

#include <cstdint>

namespace morvile {

// Which way the failed call moved data: an I/O error is a read fault one way and a write fault
// the other.
enum class Direction { reading, writing };

// The MS-DOS code for a host errno value.
std::uint8_t dos_code_of_errno(int error, Direction direction);

} // namespace morvile
