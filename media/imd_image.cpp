// The ImageDisk reader: the header, the track records and the sector records.
#include "media/imd_image.hpp"

#include "media/byte_cursor.hpp"
#include "media/floppy_tracks.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace morvile {
namespace {

constexpr std::uint8_t header_end = 0x1A;
constexpr std::uint8_t highest_mode = 5;
constexpr std::uint8_t cylinder_map_flag = 0x80;
constexpr std::uint8_t head_map_flag = 0x40;
constexpr std::uint8_t head_bits = 0x3F;
constexpr std::uint8_t size_table_code = 0xFF;
constexpr std::uint8_t highest_size_code = 6; // 8192 bytes
constexpr std::uint8_t highest_record = 8;
// A sector size table entry beyond this is no floppy sector.
constexpr std::size_t largest_sector = 8192;

using Result = Decoded<std::vector<std::uint8_t>>;

Result damaged(const std::string& what, std::size_t at) {
    return Result::failure("damaged ImageDisk " + what + " at byte " + std::to_string(at));
}

} // namespace

bool looks_like_imd(std::span<const std::uint8_t> file) {
    constexpr std::array<std::uint8_t, 4> magic{'I', 'M', 'D', ' '};
    return file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin());
}

Decoded<std::vector<std::uint8_t>> decode_imd(std::span<const std::uint8_t> file) {
    if (!looks_like_imd(file))
        return Result::failure("no ImageDisk header");
    const auto end_of_header = std::find(file.begin(), file.end(), header_end);
    if (end_of_header == file.end())
        return Result::failure("ImageDisk header without its end mark");
    ByteCursor in(file.subspan(static_cast<std::size_t>(end_of_header - file.begin()) + 1));
    const std::size_t base = file.size() - in.left();
    FloppyTracks tracks;
    while (!in.at_end()) {
        const std::size_t track_at = base + in.position();
        const auto header = in.take(5);
        if (!header)
            return damaged("track header", track_at);
        const std::uint8_t mode = (*header)[0], cylinder = (*header)[1], head_byte = (*header)[2],
                           count = (*header)[3], size_code = (*header)[4];
        const std::uint8_t head = head_byte & head_bits;
        if (mode > highest_mode || head > 1 ||
            (size_code > highest_size_code && size_code != size_table_code))
            return damaged("track header", track_at);
        const auto numbers = in.take(count);
        const auto cylinders =
            (head_byte & cylinder_map_flag) ? in.take(count) : std::span<const std::uint8_t>{};
        const auto heads =
            (head_byte & head_map_flag) ? in.take(count) : std::span<const std::uint8_t>{};
        if (!numbers || !cylinders || !heads)
            return damaged("sector map", track_at);
        std::array<std::size_t, 256> sizes{};
        for (std::size_t i = 0; i < count; ++i) {
            if (size_code != size_table_code) {
                sizes[i] = std::size_t{128} << size_code;
                continue;
            }
            const auto size = in.le16();
            if (!size || *size == 0 || *size > largest_sector)
                return damaged("sector size table", track_at);
            sizes[i] = *size;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t record_at = base + in.position();
            const auto record = in.u8();
            if (!record || *record > highest_record)
                return damaged("sector record", record_at);
            const std::uint8_t number = (*numbers)[i];
            if (*record == 0) {
                tracks.add_missing(cylinder, head, number, sizes[i]);
            } else if (*record % 2 == 1) {
                const auto data = in.take(sizes[i]);
                if (!data)
                    return damaged("sector record", record_at);
                tracks.add(cylinder, head, number, *data);
            } else {
                const auto fill = in.u8();
                if (!fill)
                    return damaged("sector record", record_at);
                tracks.add_filled(cylinder, head, number, sizes[i], *fill);
            }
        }
    }
    return tracks.raw_image();
}

} // namespace morvile
