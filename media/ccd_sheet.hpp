// CloneCD control files (.ccd): the tracks of the image (.img) beside them.
#pragma once

#include "media/cd_image_track.hpp"
#include "media/decoded.hpp"

#include <string_view>
#include <vector>

namespace morvile {

// True when the text's first section is "[CloneCD]" (a UTF-8 byte-order mark skipped).
bool looks_like_ccd(std::string_view text);

// The data tracks of a control file in disc order: each "[TRACK n]" section whose MODE is 1 or
// 2 (0 is audio), starting at its "INDEX 1" (else its "INDEX 0"), a sector number of the image,
// whose sectors are raw, 2352 bytes each; a track ends where the next starts. Sections and
// keys in any case, values decimal or "0x" hexadecimal, CR LF or LF. A reason when the text is
// no control file or names no data track.
Decoded<std::vector<ImageTrack>> parse_ccd_sheet(std::string_view text);

} // namespace morvile
