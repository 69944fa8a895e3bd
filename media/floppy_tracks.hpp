// Sector-by-sector floppy images (ImageDisk, Teledisk) laid out as the raw image they stand for.
#pragma once

#include "media/decoded.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <tuple>
#include <vector>

namespace morvile {

// The largest raw image a floppy format may stand for: the biggest floppies hold 2.88 MB, and
// a file whose tracks add up to more is damaged or made to exhaust memory.
inline constexpr std::size_t max_floppy_image_bytes = std::size_t{16} << 20;

// Collects the sectors of a track-by-track image and lays them out in logical order: cylinder,
// then head, then sector number, each track holding the sector numbers from the lowest to the
// highest met on any track. A sector the file does not hold (unavailable, without data, or a
// number a track lacks) reads as zeros; of two sectors of one address the first counts. Every
// sector takes the size of the first sector met, cut or padded with zeros to it.
class FloppyTracks {
public:
    // Heads are 0 or 1; anything else is refused by the formats before it gets here.
    void add(std::uint8_t cylinder, std::uint8_t head, std::uint8_t sector,
             std::span<const std::uint8_t> data);
    // A sector whose bytes are all `fill`.
    void add_filled(std::uint8_t cylinder, std::uint8_t head, std::uint8_t sector, std::size_t size,
                    std::uint8_t fill);
    // A sector known by its address whose data the file does not hold.
    void add_missing(std::uint8_t cylinder, std::uint8_t head, std::uint8_t sector,
                     std::size_t size);

    // The raw image, or why there is none: no sector at all, or more than
    // max_floppy_image_bytes.
    Decoded<std::vector<std::uint8_t>> raw_image() const;

private:
    using Address = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;
    struct Sector {
        std::size_t size = 0;
        bool has_data = false;
        bool filled = false;
        std::uint8_t fill = 0;
        std::size_t at = 0; // of the bytes in `data_`
    };
    bool note(const Address& address, std::size_t size);

    std::map<Address, Sector> sectors_;
    std::vector<std::uint8_t> data_;
    std::size_t first_size_ = 0;
    bool too_large_ = false;
};

} // namespace morvile
