// The text of a playlist (.m3u, .m3u8): the disks it lists.
#pragma once

#include <string_view>
#include <vector>

namespace morvile {

// The entries of a playlist's text, in order: one path a line, CR LF or LF, blank lines and
// "#" lines skipped, a UTF-8 byte-order mark at the start skipped. Each entry is a piece of
// `text`, as written (relative to the playlist's folder or not).
std::vector<std::string_view> playlist_entries(std::string_view text);

} // namespace morvile
