// Laying out the sectors of a track-by-track floppy image as its raw image.
#include "media/floppy_tracks.hpp"

#include <algorithm>

namespace morvile {

bool FloppyTracks::note(const Address& address, std::size_t size) {
    if (first_size_ == 0)
        first_size_ = size;
    return sectors_.find(address) == sectors_.end();
}

void FloppyTracks::add(std::uint8_t cylinder, std::uint8_t head, std::uint8_t sector,
                       std::span<const std::uint8_t> data) {
    const Address address{cylinder, head, sector};
    if (!note(address, data.size()))
        return;
    // Data kept beyond the largest image can only come from a file made to exhaust memory.
    if (data_.size() + data.size() > max_floppy_image_bytes) {
        too_large_ = true;
        return;
    }
    Sector entry{data.size(), true, false, 0, data_.size()};
    data_.insert(data_.end(), data.begin(), data.end());
    sectors_.emplace(address, entry);
}

void FloppyTracks::add_filled(std::uint8_t cylinder, std::uint8_t head, std::uint8_t sector,
                              std::size_t size, std::uint8_t fill) {
    const Address address{cylinder, head, sector};
    if (note(address, size))
        sectors_.emplace(address, Sector{size, true, true, fill, 0});
}

void FloppyTracks::add_missing(std::uint8_t cylinder, std::uint8_t head, std::uint8_t sector,
                               std::size_t size) {
    const Address address{cylinder, head, sector};
    if (note(address, size))
        sectors_.emplace(address, Sector{size, false, false, 0, 0});
}

Decoded<std::vector<std::uint8_t>> FloppyTracks::raw_image() const {
    using Result = Decoded<std::vector<std::uint8_t>>;
    if (too_large_)
        return Result::failure("its sectors hold more than a floppy holds");
    if (sectors_.empty() || first_size_ == 0)
        return Result::failure("it holds no sectors");
    unsigned cylinders = 0, heads = 0, lowest = 255, highest = 0;
    for (const auto& [address, sector] : sectors_) {
        const auto [cylinder, head, number] = address;
        cylinders = std::max(cylinders, unsigned{cylinder} + 1);
        heads = std::max(heads, unsigned{head} + 1);
        lowest = std::min(lowest, unsigned{number});
        highest = std::max(highest, unsigned{number});
    }
    const std::size_t per_track = highest - lowest + 1;
    const std::size_t track_bytes = per_track * first_size_;
    const std::size_t total = std::size_t{cylinders} * heads * track_bytes;
    if (total > max_floppy_image_bytes)
        return Result::failure("its tracks hold more than a floppy holds");
    std::vector<std::uint8_t> image(total, 0);
    for (const auto& [address, sector] : sectors_) {
        if (!sector.has_data)
            continue;
        const auto [cylinder, head, number] = address;
        const std::size_t at =
            (std::size_t{cylinder} * heads + head) * track_bytes + (number - lowest) * first_size_;
        const std::size_t length = std::min(sector.size, first_size_);
        if (sector.filled)
            std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), length, sector.fill);
        else
            std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(sector.at), length,
                        image.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return image;
}

} // namespace morvile
