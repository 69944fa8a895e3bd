// cdrdao table-of-contents files (.toc): the data tracks of the files they name.
#pragma once

#include "media/cd_image_track.hpp"
#include "media/decoded.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace morvile {

// A data track of a toc file: the file its data comes from, as written (relative to the toc
// file's folder unless absolute), and where the track lies in it from its index 1.
struct TocDataTrack {
    std::string file;
    ImageTrack track;
};

// The data tracks of a toc file in disc order, read by cdrdao's grammar: "//" comments,
// quoted names with backslash escapes, CD_TEXT blocks skipped; a TRACK of mode MODE1 or
// MODE2_FORM1 (2048 bytes a sector), MODE2 or MODE2_FORM_MIX (2336), MODE1_RAW or MODE2_RAW
// (2352), each 96 bytes longer with the sub-channel mode RW or RW_RAW; its DATAFILE or FILE
// statements (a "#" byte offset in the file, a start for FILE, a length in bytes or in
// MM:SS:FF blocks), its ZERO, SILENCE and PREGAP data that no file holds, and its START, the
// track's index 1, on which the track's first sector lies. A reason when the text names no
// data track read from a file, or a file name holds a NUL.
Decoded<std::vector<TocDataTrack>> parse_toc_sheet(std::string_view text);

} // namespace morvile
