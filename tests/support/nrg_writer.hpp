// Nero images for tests, written by the tests from an ISO image: no Debian tool writes them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvile::testing {

struct NrgLayout {
    int version = 2;                   // 1: "NERO" footer, DAOI/ETNF; 2: "NER5", DAOX/ETN2
    bool disc_at_once = true;          // DAO chunk, or track-at-once (ETN) chunk
    std::uint32_t sector_bytes = 2048; // of the data track: 2048, 2336 or 2352
    bool audio_first = false;          // an audio track before the data track
    // The sectors of each pregap and of the audio track: 150 as Nero writes them; the fuzzer's
    // seeds take fewer, to fit in its inputs.
    std::uint32_t gap_sectors = 150;
};

// The bytes of the ISO's 2048-byte sectors as one raw or cooked sector each (raw: sync, header
// of mode 1 (2352) or subheader of mode 2 form 1 (2336), the data, error-correction bytes left
// zero), after a pregap of zeros, followed by the chunks (CUEX or CUES, the track
// chunk, SINF, MTYP, END!) and the footer.
std::vector<std::uint8_t> nrg_image(std::span<const std::uint8_t> iso, const NrgLayout& layout);

} // namespace morvile::testing
