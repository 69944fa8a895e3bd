// Text from disks, archives and lists made safe to write to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace morvile {

// `bytes` as a terminal shows them as they stand: each well-formed UTF-8 character that is no
// control is kept; each control byte (below 20h, and 7Fh), each C1 control (U+0080 to U+009F)
// and each byte that starts no well-formed character becomes "\xHH", so a name that a disk, an
// archive or a list holds can neither move the cursor, colour the terminal nor end the line.
std::string shown_safely(std::string_view bytes);

} // namespace morvile
