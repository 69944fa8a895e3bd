// The Nero image reader: the footer, the chunk chain and the track chunks.
#include "media/nrg_image.hpp"

#include "media/byte_cursor.hpp"
#include "media/byte_order.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace morvile {
namespace {

constexpr std::size_t chunk_header_bytes = 8;
// A disc holds at most 99 tracks; a chain longer than this loops or is damage.
constexpr int most_chunks = 256;
constexpr std::size_t most_chunk_bytes = 1 << 20;

// The disc-at-once chunk: its own length again, the UPC and TOC type, the first and last
// track, then one entry per track.
namespace dao {
constexpr std::size_t header_bytes = 22;
constexpr std::size_t first_track = 20;
constexpr std::size_t last_track = 21;
constexpr std::size_t entry_v1 = 30;
constexpr std::size_t entry_v2 = 42;
// In an entry: 12 bytes of ISRC, the sector size and mode, two unknown bytes, then the
// offsets of index 0, index 1 and the track's end (32-bit in version 1, 64-bit in 2).
constexpr std::size_t sector_size = 12;
constexpr std::size_t mode = 14;
constexpr std::size_t offsets = 18;
} // namespace dao

// The track-at-once entries: offset and length (32-bit in version 1, 64-bit in 2), mode, start
// sector and an unknown field (32 bits in version 1, 64 in 2).
namespace tao {
constexpr std::size_t entry_v1 = 20;
constexpr std::size_t entry_v2 = 32;
} // namespace tao

using Result = Decoded<std::vector<NrgTrack>>;

bool is_id(std::span<const std::uint8_t> bytes, std::string_view id) {
    return bytes.size() >= 4 && std::equal(id.begin(), id.end(), bytes.begin());
}

struct Footer {
    std::uint64_t chain = 0;
    bool version2 = false;
};

std::optional<Footer> read_footer(const ImageView& file) {
    if (file.size() >= 12) {
        const auto tail = read_whole(file, file.size() - 12, 12);
        if (tail && is_id(*tail, "NER5"))
            return Footer{big_u64(*tail, 4), true};
    }
    if (file.size() >= 8) {
        const auto tail = read_whole(file, file.size() - 8, 8);
        if (tail && is_id(*tail, "NERO"))
            return Footer{big_u32(*tail, 4), false};
    }
    return std::nullopt;
}

// The sector size of a track-at-once mode: 0 cooked, 2 and 3 mode 2 without sync, 6 and 7 raw
// (data and audio); 0 for a mode not known.
std::uint32_t tao_sector_bytes(std::uint32_t mode) {
    switch (mode) {
    case 0:
        return 2048;
    case 2:
    case 3:
        return 2336;
    case 5:
    case 6:
    case 7:
        return 2352;
    case 16:
        return 2448;
    default:
        return 0;
    }
}

bool plausible(const NrgTrack& track, std::uint64_t file_size) {
    return track.sector_bytes >= 2048 && track.sector_bytes <= 2448 && track.start <= track.end &&
           track.end <= file_size;
}

std::vector<NrgTrack> dao_tracks(std::span<const std::uint8_t> body, bool version2,
                                 std::uint64_t file_size) {
    std::vector<NrgTrack> tracks;
    if (body.size() < dao::header_bytes)
        return tracks;
    const int first = body[dao::first_track], last = body[dao::last_track];
    const std::size_t entry = version2 ? dao::entry_v2 : dao::entry_v1;
    for (int number = first; number <= last && number >= 1; ++number) {
        const std::size_t at = dao::header_bytes + static_cast<std::size_t>(number - first) * entry;
        if (at + entry > body.size())
            break;
        const auto e = body.subspan(at, entry);
        NrgTrack track;
        track.sector_bytes = big_u16(e, dao::sector_size);
        track.mode = big_u16(e, dao::mode);
        const std::size_t width = version2 ? 8 : 4;
        const auto offset = [&](int i) {
            const std::size_t o = dao::offsets + static_cast<std::size_t>(i) * width;
            return version2 ? big_u64(e, o) : std::uint64_t{big_u32(e, o)};
        };
        track.start = offset(1);
        track.end = offset(2);
        if (plausible(track, file_size))
            tracks.push_back(track);
    }
    return tracks;
}

std::vector<NrgTrack> tao_tracks(std::span<const std::uint8_t> body, bool version2,
                                 std::uint64_t file_size) {
    std::vector<NrgTrack> tracks;
    const std::size_t entry = version2 ? tao::entry_v2 : tao::entry_v1;
    for (std::size_t at = 0; at + entry <= body.size(); at += entry) {
        const auto e = body.subspan(at, entry);
        NrgTrack track;
        const std::uint64_t offset = version2 ? big_u64(e, 0) : big_u32(e, 0);
        const std::uint64_t length = version2 ? big_u64(e, 8) : big_u32(e, 4);
        track.mode = big_u32(e, version2 ? 16 : 8);
        track.sector_bytes = tao_sector_bytes(track.mode);
        track.start = offset;
        track.end = offset + length < offset ? ~std::uint64_t{0} : offset + length;
        if (plausible(track, file_size))
            tracks.push_back(track);
    }
    return tracks;
}

} // namespace

bool looks_like_nrg(const ImageView& file) {
    return read_footer(file).has_value();
}

Decoded<std::vector<NrgTrack>> decode_nrg(const ImageView& file) {
    const auto footer = read_footer(file);
    if (!footer)
        return Result::failure("no Nero footer");
    std::uint64_t at = footer->chain;
    std::vector<NrgTrack> dao, tao;
    for (int chunk = 0;; ++chunk) {
        if (chunk == most_chunks)
            return Result::failure("damaged Nero chunk list (too long)");
        const auto header = read_whole(file, at, chunk_header_bytes);
        if (!header)
            return Result::failure("damaged Nero chunk list");
        if (is_id(*header, "END!"))
            break;
        const std::uint32_t length = big_u32(*header, 4);
        if (length > most_chunk_bytes)
            return Result::failure("damaged Nero chunk list");
        const bool is_dao = is_id(*header, "DAOI") || is_id(*header, "DAOX");
        const bool is_tao = is_id(*header, "ETNF") || is_id(*header, "ETN2");
        if (is_dao || is_tao) {
            const auto body = read_whole(file, at + chunk_header_bytes, length);
            if (!body)
                return Result::failure("damaged Nero chunk list");
            const bool version2 = is_id(*header, "DAOX") || is_id(*header, "ETN2");
            auto found = is_dao ? dao_tracks(*body, version2, file.size())
                                : tao_tracks(*body, version2, file.size());
            auto& into = is_dao ? dao : tao;
            into.insert(into.end(), found.begin(), found.end());
        }
        at += chunk_header_bytes + length;
    }
    if (!dao.empty())
        return dao;
    if (!tao.empty())
        return tao;
    return Result::failure("Nero image names no track");
}

} // namespace morvile
