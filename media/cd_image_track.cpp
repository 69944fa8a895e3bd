// Telling a track's data sectors by their bytes, and finding the disc among a file's tracks.
#include "media/cd_image_track.hpp"

#include "media/iso_volume.hpp"

namespace morvile {
std::optional<DataTrack> data_track_of(const ImageView& file, const ImageTrack& track) {
    constexpr std::uint32_t subchannel = ImageTrack::subchannel_bytes;
    if (track.data_offset != ImageTrack::by_sector_bytes) {
        if (track.data_offset < 0 ||
            static_cast<std::uint32_t>(track.data_offset) + DataTrack::user_bytes >
                track.sector_bytes)
            return std::nullopt;
        return DataTrack{track.start, track.sector_bytes,
                         static_cast<std::uint32_t>(track.data_offset)};
    }
    switch (track.sector_bytes) {
    case DataTrack::cooked_sector_bytes:
    case DataTrack::cooked_sector_bytes + subchannel:
        return DataTrack{track.start, track.sector_bytes, 0};
    case ImageTrack::mode2_sector_bytes:
    case ImageTrack::mode2_sector_bytes + subchannel:
        return DataTrack{track.start, track.sector_bytes, ImageTrack::mode2_data_offset};
    case DataTrack::raw_sector_bytes:
    case DataTrack::raw_sector_bytes + subchannel:
        return raw_data_track(file, track.start, track.sector_bytes);
    default:
        return std::nullopt;
    }
}

std::unique_ptr<Volume> open_first_iso_track(const ImageView& file,
                                             std::span<const ImageTrack> tracks,
                                             const CodePage& code_page) {
    for (const auto& track : tracks) {
        const auto within = file.range(0, track.end);
        const auto data = data_track_of(within, track);
        if (!data)
            continue;
        if (auto volume = open_iso_volume(within.user_data(*data), code_page))
            return volume;
    }
    return nullptr;
}

} // namespace morvile
