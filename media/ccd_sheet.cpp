// Reading the track sections of a CloneCD control file, an INI text.
#include "media/ccd_sheet.hpp"

#include "dos/short_name.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

namespace morvile {
namespace {

using Result = Decoded<std::vector<ImageTrack>>;

constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";
constexpr std::uint64_t most_sectors = 1 << 24; // far beyond any CD's 360,000
constexpr int last_track = 99;

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A decimal or "0x" hexadecimal number of at most eight digits.
std::optional<std::uint64_t> number(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

struct TrackSection {
    std::optional<std::uint64_t> mode, index0, index1;
};

// The track number of a "TRACK n" section name, else nullopt.
std::optional<int> track_section(std::string_view name) {
    constexpr std::string_view word = "TRACK";
    if (name.size() <= word.size() || !same_dos_name(name.substr(0, word.size()), word))
        return std::nullopt;
    const auto n = number(trimmed(name.substr(word.size())));
    if (!n || *n < 1 || *n > last_track)
        return std::nullopt;
    return static_cast<int>(*n);
}

std::string_view first_line(std::string_view text) {
    if (text.starts_with(utf8_byte_order_mark))
        text.remove_prefix(utf8_byte_order_mark.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trimmed(text.substr(0, end));
        if (!line.empty())
            return line;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return {};
}

} // namespace

bool looks_like_ccd(std::string_view text) {
    return same_dos_name(first_line(text), "[CloneCD]");
}

Decoded<std::vector<ImageTrack>> parse_ccd_sheet(std::string_view text) {
    if (!looks_like_ccd(text))
        return Result::failure("not a CloneCD control file (no \"[CloneCD]\")");
    std::map<int, TrackSection> sections;
    TrackSection* current = nullptr;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with('[')) {
            current = nullptr;
            if (line.ends_with(']'))
                if (const auto n = track_section(line.substr(1, line.size() - 2)))
                    current = &sections[*n];
            continue;
        }
        const auto equals = line.find('=');
        if (current == nullptr || equals == std::string_view::npos)
            continue;
        const auto key = trimmed(line.substr(0, equals));
        const auto value = number(trimmed(line.substr(equals + 1)));
        if (!value)
            continue;
        if (same_dos_name(key, "MODE"))
            current->mode = value;
        else if (same_dos_name(key, "INDEX 0"))
            current->index0 = value;
        else if (same_dos_name(key, "INDEX 1"))
            current->index1 = value;
    }
    // Every track, audio too, ends the one before it.
    std::vector<std::pair<std::uint64_t, bool>> starts; // sector, data
    for (const auto& [n, section] : sections) {
        const auto start = section.index1 ? section.index1 : section.index0;
        if (!start || *start > most_sectors)
            continue;
        starts.emplace_back(*start, section.mode && (*section.mode == 1 || *section.mode == 2));
    }
    std::vector<ImageTrack> tracks;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (!starts[i].second)
            continue;
        ImageTrack track;
        track.sector_bytes = DataTrack::raw_sector_bytes;
        track.start = starts[i].first * DataTrack::raw_sector_bytes;
        if (i + 1 < starts.size() && starts[i + 1].first > starts[i].first)
            track.end = starts[i + 1].first * DataTrack::raw_sector_bytes;
        tracks.push_back(track);
    }
    if (tracks.empty())
        return Result::failure("the CloneCD control file names no data track");
    return tracks;
}

} // namespace morvile
