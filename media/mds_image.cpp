// The Alcohol 120% descriptor: header, session blocks, track blocks and the image's file name.
#include "media/mds_image.hpp"

#include "dos/utf8.hpp"
#include "media/byte_order.hpp"

#include <algorithm>
#include <string_view>

namespace morvile {
namespace {

using Result = Decoded<MdsDisc>;

constexpr std::string_view signature = "MEDIA DESCRIPTOR";

namespace header {
constexpr std::size_t version = 16; // major, minor
constexpr std::size_t sessions = 20;
constexpr std::size_t session_blocks = 80;
constexpr std::size_t bytes = 88;
} // namespace header

namespace session {
constexpr std::size_t all_blocks = 10;
constexpr std::size_t track_blocks = 20;
constexpr std::size_t bytes = 24;
} // namespace session

// A track block: mode, subchannel, ADR and control, track number, the disc address of its
// first sector, the offset of its extra block, the sector size, its first sector and its byte
// offset in the image, the number of image files and the offset of the first file's block.
namespace track {
constexpr std::size_t mode = 0;
constexpr std::size_t point = 4;
constexpr std::size_t extra = 12;
constexpr std::size_t sector_size = 16;
constexpr std::size_t start_offset = 40;
constexpr std::size_t files = 48;
constexpr std::size_t file_block = 52;
constexpr std::size_t bytes = 80;
// Points of a real track; 0xA0 to 0xA2 are lead-in entries of no sectors.
constexpr std::uint8_t first_point = 1;
constexpr std::uint8_t last_point = 99;
constexpr std::uint8_t audio_mode = 0x9; // in the mode's low nibble
} // namespace track

// An extra block: the track's pregap and its length, in sectors.
namespace extra {
constexpr std::size_t length = 4;
constexpr std::size_t bytes = 8;
} // namespace extra

// A file block: the offset of the name and whether it is of 16-bit characters.
namespace file_block {
constexpr std::size_t name = 0;
constexpr std::size_t wide = 4;
constexpr std::size_t bytes = 16;
} // namespace file_block

// A CD has at most 99 tracks and one session for each, each a block; more is damage.
constexpr std::uint32_t most_sessions = 99;
constexpr std::uint32_t most_blocks = 255;
constexpr std::size_t longest_name = 4096;

bool inside(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

// The NUL-ended name at `offset`, of bytes or of UTF-16 little-endian units (an unpaired
// surrogate becomes U+FFFD); nullopt when it runs past the descriptor's end.
std::optional<std::string> name_at(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                   bool wide) {
    std::string name;
    const std::size_t unit = wide ? 2 : 1;
    for (std::uint64_t at = offset;; at += unit) {
        if (!inside(bytes, at, unit) || name.size() > longest_name)
            return std::nullopt;
        std::uint32_t code = wide ? little_u16(bytes, at) : bytes[at];
        if (code == 0)
            return name;
        if (!wide) {
            name += static_cast<char>(code);
            continue;
        }
        if (code >= 0xD800 && code < 0xDC00 && inside(bytes, at + 2, 2)) {
            const std::uint32_t low = little_u16(bytes, at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        if (code >= 0xD800 && code < 0xE000)
            code = 0xFFFD;
        append_utf8(name, code);
    }
}

} // namespace

bool looks_like_mds(std::span<const std::uint8_t> descriptor) {
    return descriptor.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), descriptor.begin());
}

Decoded<MdsDisc> decode_mds(std::span<const std::uint8_t> bytes) {
    if (!looks_like_mds(bytes) || bytes.size() < header::bytes)
        return Result::failure("not an Alcohol descriptor (no \"MEDIA DESCRIPTOR\")");
    if (bytes[header::version] != 1)
        return Result::failure("Alcohol descriptors of version " +
                               std::to_string(bytes[header::version]) + " are not supported");
    const std::uint32_t sessions = little_u16(bytes, header::sessions);
    const std::uint32_t session_blocks = little_u32(bytes, header::session_blocks);
    if (sessions == 0 || sessions > most_sessions ||
        !inside(bytes, session_blocks, std::uint64_t{sessions} * session::bytes))
        return Result::failure("damaged Alcohol descriptor (its sessions)");
    MdsDisc disc;
    bool named = false;
    for (std::uint32_t s = 0; s < sessions; ++s) {
        const auto block = bytes.subspan(session_blocks + s * session::bytes, session::bytes);
        const std::uint32_t blocks = block[session::all_blocks];
        const std::uint32_t first = little_u32(block, session::track_blocks);
        if (blocks > most_blocks || !inside(bytes, first, std::uint64_t{blocks} * track::bytes))
            return Result::failure("damaged Alcohol descriptor (its tracks)");
        for (std::uint32_t t = 0; t < blocks; ++t) {
            const auto entry = bytes.subspan(first + t * track::bytes, track::bytes);
            const std::uint8_t point = entry[track::point];
            if (point < track::first_point || point > track::last_point)
                continue;
            ImageTrack found;
            found.sector_bytes = little_u16(entry, track::sector_size);
            found.start = little_u64(entry, track::start_offset);
            const std::uint32_t extra_at = little_u32(entry, track::extra);
            if (extra_at != 0) {
                if (!inside(bytes, extra_at, extra::bytes))
                    return Result::failure("damaged Alcohol descriptor (its tracks)");
                const std::uint64_t sectors = little_u32(bytes, extra_at + extra::length);
                const std::uint64_t length = sectors * found.sector_bytes;
                if (sectors != 0 && length <= ImageView::to_the_end - found.start)
                    found.end = found.start + length;
            }
            const bool audio = (entry[track::mode] & 0x0F) == track::audio_mode;
            if (audio)
                continue;
            if (!named) {
                const std::uint32_t files = little_u32(entry, track::files);
                if (files > 1)
                    return Result::failure(
                        "Alcohol images in several files (of a DVD) are not supported");
                const std::uint32_t file_at = little_u32(entry, track::file_block);
                if (!inside(bytes, file_at, file_block::bytes))
                    return Result::failure("damaged Alcohol descriptor (its file name)");
                const auto name = name_at(bytes, little_u32(bytes, file_at + file_block::name),
                                          bytes[file_at + file_block::wide] != 0);
                if (!name || name->empty())
                    return Result::failure("damaged Alcohol descriptor (its file name)");
                disc.image_file = *name;
                named = true;
            }
            disc.tracks.push_back(found);
        }
    }
    if (disc.tracks.empty())
        return Result::failure("the Alcohol descriptor names no data track");
    return disc;
}

} // namespace morvile
