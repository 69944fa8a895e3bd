// Nero CD images (.nrg): the tracks named by the chunk list the footer points to.
#pragma once

#include "media/decoded.hpp"
#include "media/image_view.hpp"

#include <cstdint>
#include <vector>

namespace morvile {

// One track as the chunks give it: where its sectors start in the file (at its index 1), where
// it ends, and its sector size (2048 cooked, 2336 mode 2 without sync and header, 2352 raw, 2448
// raw with subchannel data) with the chunk's mode number.
struct NrgTrack {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t sector_bytes = 0;
    std::uint32_t mode = 0;
};

// True when the file ends with a Nero footer: "NER5" and a 64-bit offset (version 2) in its
// last 12 bytes, or "NERO" and a 32-bit offset (version 1) in its last 8.
bool looks_like_nrg(const ImageView& file);

// The tracks of a Nero image in disc order, from the chunk list the footer points to (big-endian
// chunk ids and sizes, to "END!"): the disc-at-once chunks (DAOI in version 1, DAOX in 2) or,
// for a track-at-once image, the track chunks (ETNF, ETN2). Every track lies inside the file.
// A reason when the footer, the chain or every track chunk is damaged, or no track is named.
Decoded<std::vector<NrgTrack>> decode_nrg(const ImageView& file);

} // namespace morvile
