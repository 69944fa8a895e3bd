// The command line of the catalogue search: reports, patterns and options, read by one table
// that also gives the help and the manual page's options.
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
enum class FindMode : std::uint8_t { search, duplicates, disks, html };

struct FindOptions {
    std::vector<std::string> reports;  // -d, in the order given; none: the catalogue's own
    std::vector<std::string> patterns; // as typed (UTF-8)
    bool whole_path = false;
    bool regex = false; // the patterns are regular expressions
    std::vector<DiskRange> disks;
    KindFilter kind = KindFilter::any;
    std::optional<std::int64_t> min_size;
    std::optional<std::int64_t> max_size;
    std::optional<Timestamp> newer; // modified at or after
    std::optional<Timestamp> older; // modified before
    bool latest = false;            // only the newest section of each disk
    bool count = false;
    std::optional<std::size_t> limit; // the most answers given
    bool null_ends = false;           // answers end with a NUL byte, not a line end
    OutputFormat format = OutputFormat::screen;
    FindMode mode = FindMode::search;
    bool html = false; // --html was given: no other mode or format may be
    bool help = false;
    bool version = false;

    // Something beyond the reports chooses what is shown, so no pattern is needed.
    bool filtered() const {
        return !disks.empty() || kind != KindFilter::any || min_size || max_size || newer ||
               older || latest;
    }
};

// One option: its names, its value, what --help and the manual page say of it, and what it
// does to the options. An option is added as one more row of the table.
struct OptionRow {
    char short_name = 0;        // 0: none
    std::string_view long_name; // without its "--"
    std::string_view value;     // the value's name ("FILE"); empty for an option without one
    std::string_view help;      // --help's sentence, wrapped there
    std::string_view manual;    // the manual page's paragraph, in roff
    // Gives the error's text, or an empty string when the option was taken.
    std::string (*take)(FindOptions& options, std::string_view value) = nullptr;
};

std::span<const OptionRow> find_option_rows();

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

// An ISO 8601 date ("2026-12-31") or date and time ("2026-12-31T23:59", ":59" seconds, a "Z"
// or "+01:00" zone; a blank for the "T"), as --newer and --older take them.
std::optional<Timestamp> parse_date(std::string_view text);

// "morvile-find 2.5".
std::string find_version_text();

// --help, made from the table.
std::string find_help_text();
// The manual page's options, in roff, made from the table; the page holds them between two
// comment lines (`manual_options_begin`, `manual_options_end`), and a test compares the two.
std::string find_manual_options();
constexpr std::string_view manual_options_begin =
    ".\\\" The options below are made from the table in find/options.cpp: change them there.\n";
constexpr std::string_view manual_options_end =
    ".\\\" The end of the options made from the table.\n";

} // namespace morvile
