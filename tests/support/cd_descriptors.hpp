// Alcohol (.mds/.mdf) and CloneCD (.ccd/.img/.sub) images for tests, written from an ISO image
// by the layouts their published descriptions give: no Debian tool writes either descriptor.
#pragma once

#include <cstdint>
#include <string>

namespace morvile::testing {

// An image of one data track, optionally after an audio track of 150 sectors, with the
// descriptor that names it.
struct DescribedImage {
    std::string descriptor;
    std::string image;
    std::string subchannel; // CloneCD's .sub: 96 bytes a sector
};

struct MdsLayout {
    std::uint32_t sector_bytes = 2352; // 2048 cooked, 2352 raw, 2448 raw with subchannel
    int mode = 1;                      // of raw sectors: 1, or 2 (form 1)
    bool audio_first = false;
    std::string image_name = "*.mdf"; // as the descriptor names it
    bool wide_name = false;           // the name in UTF-16
};

// The descriptor: header of version 1.5, one session block, the lead-in blocks A0 to A2 and a
// block for each track with its extra block (pregap, length) and file block; the image: the
// ISO's sectors in the layout's form.
DescribedImage mds_image(const std::string& iso, const MdsLayout& layout);

// The control file of version 3 (disc, session, the lead-in and track entries, a TRACK section
// for each track with MODE and INDEX 1), the image of raw sectors of `mode` and an empty
// subchannel file.
DescribedImage ccd_image(const std::string& iso, int mode, bool audio_first = false);

// The ISO's sectors as raw 2352-byte sectors of mode 1 or 2 (form 1), each followed by
// `extra` zero bytes (96: subchannel), after `audio` sectors of silence.
std::string raw_track(const std::string& iso, int mode, std::size_t extra, std::size_t audio);

// The ISO's sectors as a track of `sector_bytes` a sector: 2048 (the ISO's own), 2336 (mode 2
// form 1 without sync and header: subheader, data, error-correction bytes left zero) or 2352
// (`raw_track` of `mode`), each followed by `extra` zero bytes.
std::string track_bytes(const std::string& iso, std::uint32_t sector_bytes, int mode,
                        std::size_t extra = 0);

} // namespace morvile::testing
