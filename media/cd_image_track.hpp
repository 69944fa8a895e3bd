// The tracks of CD image files, as the descriptor files beside them (Alcohol, CloneCD, cdrdao,
// Nero's chunks) name them, and the ISO 9660 disc in the first data track among them.
#pragma once

#include "dos/code_page.hpp"
#include "dos/volume.hpp"
#include "media/data_track.hpp"
#include "media/image_view.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace morvile {

// A track whose sectors lie one after another in an image file from byte `start` to byte `end`
// (`ImageView::to_the_end`: to the end of the file): 2048 bytes a sector (cooked), 2336 (mode
// 2 without sync and header) or 2352 (raw), each of them possibly followed by 96 bytes of
// subchannel (2144, 2432, 2448).
struct ImageTrack {
    static constexpr std::uint32_t mode2_sector_bytes = 2336;
    static constexpr std::uint32_t mode2_data_offset = 8; // past the subheader of form 1
    static constexpr std::uint32_t subchannel_bytes = 96;
    static constexpr std::uint32_t subchannel_sector_bytes = 2448;

    static constexpr std::int32_t by_sector_bytes = -1;

    std::uint64_t start = 0;
    std::uint64_t end = ImageView::to_the_end;
    std::uint32_t sector_bytes = DataTrack::cooked_sector_bytes;
    // Where the user data lies in each sector when the image says so (a CHD's cooked sectors
    // in frames of 2448 bytes); otherwise told by the sector size, as below.
    std::int32_t data_offset = by_sector_bytes;
};

// Where the user data lies in the track's sectors: for raw ones, as `raw_data_track` tells it
// by the sync and mode of the track's sector 16. nullopt for a track of no data (audio) or of
// a sector size no CD image has.
std::optional<DataTrack> data_track_of(const ImageView& file, const ImageTrack& track);

// The volume of the first track whose user data holds an ISO 9660 disc; nullptr where none does.
std::unique_ptr<Volume> open_first_iso_track(const ImageView& file,
                                             std::span<const ImageTrack> tracks,
                                             const CodePage& code_page);

} // namespace morvile
