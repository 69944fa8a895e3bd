// The command line of the catalogue search: reports, patterns and options.
#pragma once

#include "find/query.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

enum class OutputFormat : std::uint8_t { screen, csv, json };
enum class FindMode : std::uint8_t { search, duplicates, disks };

struct FindOptions {
    std::vector<std::string> reports;  // -d, in the order given; none: the catalogue's own
    std::vector<std::string> patterns; // as typed (UTF-8)
    bool whole_path = false;
    std::vector<DiskRange> disks;
    KindFilter kind = KindFilter::any;
    std::optional<std::int64_t> min_size;
    std::optional<std::int64_t> max_size;
    bool count = false;
    OutputFormat format = OutputFormat::screen;
    FindMode mode = FindMode::search;
    bool help = false;
};

struct ParsedOptions {
    FindOptions options;
    std::string error; // empty when the command line is good
};

// `args` without the program's name.
ParsedOptions parse_find_options(std::span<const std::string> args);

// "7", "3-9", "1,4,10-20".
std::optional<std::vector<DiskRange>> parse_disk_ranges(std::string_view text);
// A byte count with an optional K, M, G or T (powers of 1024).
std::optional<std::int64_t> parse_byte_count(std::string_view text);

extern const std::string_view find_help_text;

} // namespace morvile
