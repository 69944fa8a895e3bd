// The Teledisk reader: the header, the comment, the tracks and the sector encodings.
#include "media/td0_image.hpp"

#include "media/byte_cursor.hpp"
#include "media/byte_order.hpp"
#include "media/floppy_tracks.hpp"
#include "media/lzss_huffman.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace morvile {
namespace {

constexpr std::size_t header_bytes = 12;
constexpr std::size_t header_checked_bytes = 10;
constexpr std::size_t version_at = 4;
constexpr std::size_t stepping_at = 7;
constexpr std::uint8_t comment_flag = 0x80;
// Advanced compression from this version on; earlier ones compressed another way.
constexpr std::uint8_t first_lzss_version = 20;
constexpr std::size_t comment_header_bytes = 10;
constexpr std::uint8_t end_of_tracks = 0xFF;
constexpr std::uint8_t highest_size_code = 6; // 8192 bytes
constexpr std::uint8_t no_data_flags = 0x10 | 0x20;
// The compressed stream holds the headers and records of the sectors besides their data, so
// it expands to somewhat more than the largest image.
constexpr std::size_t most_expanded_bytes = max_floppy_image_bytes + (max_floppy_image_bytes / 2);

namespace encoding {
constexpr std::uint8_t raw = 0;
constexpr std::uint8_t repeated_pair = 1;
constexpr std::uint8_t runs = 2;
} // namespace encoding

// Teledisk's CRC-16 (polynomial 0xA097, most significant bit first) of each byte value.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    constexpr std::uint16_t polynomial = 0xA097;
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ polynomial : crc << 1);
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> crc_table = make_crc_table();

using Result = Decoded<std::vector<std::uint8_t>>;

Result damaged(const std::string& what, std::size_t at) {
    return Result::failure("damaged Teledisk " + what + " at byte " + std::to_string(at));
}

// `pattern` `count` times over from `at`: one copy, then the bytes written so far copied behind
// themselves. A sector of one repeated pair is a few block copies, not 256 pieces: the image,
// not the file, sets the work, and a 13 KB file may stand for a 360 KB floppy.
void repeat(std::span<const std::uint8_t> pattern, std::size_t count, std::uint8_t* at) {
    const std::size_t total = pattern.size() * count;
    if (total == 0)
        return;
    std::copy(pattern.begin(), pattern.end(), at);
    for (std::size_t done = pattern.size(); done < total;) {
        const std::size_t step = std::min(done, total - done);
        std::copy_n(at, step, at + done);
        done += step;
    }
}

// The sector's `size` bytes from its data block; false when the block does not fill it or
// runs past its end.
bool decode_sector(std::uint8_t method, std::span<const std::uint8_t> block, std::size_t size,
                   std::vector<std::uint8_t>& out) {
    ByteCursor in(block);
    if (method == encoding::raw) {
        const auto data = in.take(size);
        if (!data)
            return false;
        out.assign(data->begin(), data->end());
        return true;
    }
    out.resize(size);
    if (method == encoding::repeated_pair) {
        const auto count = in.le16();
        const auto pair = in.take(2);
        if (!count || !pair || std::size_t{*count} * 2 != size)
            return false;
        repeat(*pair, *count, out.data());
        return true;
    }
    if (method != encoding::runs)
        return false;
    std::size_t written = 0;
    while (written < size) {
        const auto kind = in.u8();
        const auto count = in.u8();
        if (!kind || !count)
            return false;
        if (*kind == 0) {
            const auto literal = in.take(*count);
            if (!literal || written + literal->size() > size)
                return false;
            std::copy(literal->begin(), literal->end(),
                      out.begin() + static_cast<std::ptrdiff_t>(written));
            written += literal->size();
            continue;
        }
        // A pattern of 2, 4, 8... bytes; a sector holds at most 8192, so a longer one is
        // damage.
        if (*kind > 13)
            return false;
        const auto pattern = in.take(std::size_t{1} << *kind);
        if (!pattern || written + pattern->size() * *count > size)
            return false;
        repeat(*pattern, *count, out.data() + written);
        written += pattern->size() * *count;
    }
    return true;
}

// The records after the header, from `in`: the file itself or its expanded stream, both read
// with `take` alone, each piece used before the next is taken.
template <typename Source> Result decode_records(Source& in, bool has_comment, std::size_t base) {
    if (has_comment) {
        const std::size_t at = base + in.position();
        const auto head = in.take(comment_header_bytes);
        if (!head)
            return damaged("comment block", at);
        const std::uint16_t stored = little_u16(*head, 0);
        const std::size_t length = little_u16(*head, 2);
        std::uint16_t crc = teledisk_crc(head->subspan(2));
        const auto text = in.take(length);
        if (!text)
            return damaged("comment block", at);
        crc = teledisk_crc(*text, crc);
        if (crc != stored)
            return damaged("comment block check sum", at);
    }
    FloppyTracks tracks;
    std::vector<std::uint8_t> sector;
    for (;;) {
        const std::size_t track_at = base + in.position();
        const auto count_byte = in.take(1);
        if (!count_byte)
            return damaged("track list (no end mark)", track_at);
        const std::uint8_t count = (*count_byte)[0];
        if (count == end_of_tracks)
            break;
        const auto rest = in.take(3);
        if (!rest)
            return damaged("track header", track_at);
        const std::uint8_t track_header[3] = {count, (*rest)[0], (*rest)[1]};
        if ((teledisk_crc(track_header) & 0xFF) != (*rest)[2])
            return damaged("track header check sum", track_at);
        const std::uint8_t cylinder = (*rest)[0], head = (*rest)[1] & 0x7F;
        if (head > 1)
            return damaged("track header", track_at);
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t sector_at = base + in.position();
            const auto header = in.take(6);
            if (!header)
                return damaged("sector header", sector_at);
            const std::uint8_t number = (*header)[2], size_code = (*header)[3],
                               flags = (*header)[4], check = (*header)[5];
            if (size_code > highest_size_code)
                return damaged("sector header", sector_at);
            const std::size_t size = std::size_t{128} << size_code;
            if (flags & no_data_flags) {
                tracks.add_missing(cylinder, head, number, size);
                continue;
            }
            const auto length_bytes = in.take(2);
            if (!length_bytes)
                return damaged("sector data", sector_at);
            const std::size_t block_length = little_u16(*length_bytes, 0);
            if (block_length == 0)
                return damaged("sector data", sector_at);
            const auto block = in.take(block_length);
            if (!block || !decode_sector((*block)[0], block->subspan(1), size, sector))
                return damaged("sector data", sector_at);
            if ((teledisk_crc(sector) & 0xFF) != check)
                return damaged("sector data check sum", sector_at);
            tracks.add(cylinder, head, number, sector);
        }
    }
    return tracks.raw_image();
}

} // namespace

bool looks_like_td0(std::span<const std::uint8_t> file) {
    return file.size() >= 2 &&
           ((file[0] == 'T' && file[1] == 'D') || (file[0] == 't' && file[1] == 'd'));
}

std::uint16_t teledisk_crc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    // Every sector's data is checked, so a byte at a time from a table, not a bit at a time.
    for (const std::uint8_t byte : bytes)
        crc = static_cast<std::uint16_t>(crc << 8 ^ crc_table[(crc >> 8 ^ byte) & 0xFF]);
    return crc;
}

Decoded<std::vector<std::uint8_t>> decode_td0(std::span<const std::uint8_t> file) {
    if (!looks_like_td0(file))
        return Result::failure("no Teledisk header");
    if (file.size() < header_bytes)
        return damaged("header", 0);
    // The header's check sum follows the bytes it covers.
    const std::uint16_t stored = little_u16(file, header_checked_bytes);
    if (teledisk_crc(file.first(header_checked_bytes)) != stored)
        return damaged("header check sum", 0);
    const bool has_comment = (file[stepping_at] & comment_flag) != 0;
    const auto records = file.subspan(header_bytes);
    if (file[0] == 'T') {
        ByteCursor in(records);
        return decode_records(in, has_comment, header_bytes);
    }
    if (file[version_at] < first_lzss_version)
        return Result::failure("Teledisk 1.x compression is not supported");
    // Places in the expanded stream are counted from the end of the header.
    LzssHuffmanStream in(records, most_expanded_bytes);
    auto result = decode_records(in, has_comment, header_bytes);
    if (!result && in.over_bound())
        return Result::failure("its Teledisk data expands to more than a floppy holds");
    return result;
}

} // namespace morvile
