// Alcohol 120% descriptors (.mds): the tracks of the image file (.mdf) beside them.
#pragma once

#include "media/cd_image_track.hpp"
#include "media/decoded.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvile {

// The image a descriptor names and its tracks in disc order. `image_file` is the name as the
// descriptor gives it (UTF-8), relative to the descriptor's folder; "*.mdf" stands for the
// descriptor's own name with the extension ".mdf".
struct MdsDisc {
    std::string image_file;
    std::vector<ImageTrack> tracks;
};

// True when the bytes begin with "MEDIA DESCRIPTOR".
bool looks_like_mds(std::span<const std::uint8_t> descriptor);

// The tracks of the descriptor's sessions (header, session blocks, track blocks with their
// extra blocks of pregap and length, and the file name of the first data track), read from the
// little-endian structures of version 1 descriptors. A reason when the file is no descriptor, is
// of version 2 (whose blocks are enciphered), names its image in several files (a DVD's),
// or its blocks lie outside it.
Decoded<MdsDisc> decode_mds(std::span<const std::uint8_t> descriptor);

} // namespace morvile
