// Reading the search's command line into its options, and the help that describes them.
#include "find/options.hpp"

#include <array>
#include <limits>

namespace morvile {
namespace {

constexpr std::uint32_t max_disk = std::numeric_limits<std::uint16_t>::max();
constexpr std::int64_t max_bytes = std::numeric_limits<std::int64_t>::max();

std::optional<std::uint32_t> parse_small_number(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > max_disk)
        return std::nullopt;
    return value;
}

// The options that take a value, with or without their long form's "=".
struct ValueOption {
    std::string_view short_name;
    std::string_view long_name;
};
constexpr std::array<ValueOption, 4> value_options = {{
    {"-d", "--report"},
    {"", "--disk"},
    {"", "--min-size"},
    {"", "--max-size"},
}};

} // namespace

std::optional<std::vector<DiskRange>> parse_disk_ranges(std::string_view text) {
    std::vector<DiskRange> ranges;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        const std::size_t dash = piece.find('-');
        const auto first = parse_small_number(piece.substr(0, dash));
        const auto last =
            dash == std::string_view::npos ? first : parse_small_number(piece.substr(dash + 1));
        if (!first || !last || *first > *last)
            return std::nullopt;
        ranges.push_back({static_cast<std::uint16_t>(*first), static_cast<std::uint16_t>(*last)});
        if (comma == std::string_view::npos)
            return ranges;
        text.remove_prefix(comma + 1);
    }
}

std::optional<std::int64_t> parse_byte_count(std::string_view text) {
    std::int64_t unit = 1;
    if (!text.empty()) {
        constexpr std::string_view units = "KMGT";
        const auto at = units.find(static_cast<char>(text.back() & ~0x20));
        if (text.back() >= 'A' && at != std::string_view::npos) {
            for (std::size_t i = 0; i <= at; ++i)
                unit *= 1024;
            text.remove_suffix(1);
        }
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (value > (max_bytes - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max_bytes / unit)
        return std::nullopt;
    return value * unit;
}

ParsedOptions parse_find_options(std::span<const std::string> args) {
    ParsedOptions parsed;
    FindOptions& o = parsed.options;
    bool export_asked = false;
    const auto bad = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            o.patterns.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // An option with a value: "-d FILE", "-dFILE", "--report FILE", "--report=FILE".
        std::optional<std::string> value;
        std::string_view name = arg;
        for (const ValueOption& option : value_options) {
            if (!option.short_name.empty() && arg.starts_with(option.short_name) &&
                !arg.starts_with("--")) {
                name = option.short_name;
                if (arg.size() > option.short_name.size())
                    value = arg.substr(option.short_name.size());
            } else if (arg.starts_with(option.long_name) &&
                       (arg.size() == option.long_name.size() ||
                        arg[option.long_name.size()] == '=')) {
                name = option.long_name;
                if (arg.size() > option.long_name.size())
                    value = arg.substr(option.long_name.size() + 1);
            } else {
                continue;
            }
            if (!value) {
                if (i + 1 >= args.size())
                    return bad("option " + std::string(name) + " needs a value");
                value = args[++i];
            }
            break;
        }
        if (value) {
            if (name == "-d" || name == "--report") {
                if (value->empty())
                    return bad("option " + std::string(name) + " needs a file name");
                o.reports.push_back(*value);
            } else if (name == "--disk") {
                const auto ranges = parse_disk_ranges(*value);
                if (!ranges)
                    return bad("--disk takes disk numbers 0 to 65535 and ranges such as "
                               "3-9, separated by commas: not '" +
                               *value + "'");
                o.disks.insert(o.disks.end(), ranges->begin(), ranges->end());
            } else {
                const auto bytes = parse_byte_count(*value);
                if (!bytes)
                    return bad(std::string(name) +
                               " takes a number of bytes, with K, M, G or T for 1024 and its "
                               "powers: not '" +
                               *value + "'");
                (name == "--min-size" ? o.min_size : o.max_size) = *bytes;
            }
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "-p" || arg == "--path") {
            o.whole_path = true;
        } else if (arg == "-f" || arg == "--files") {
            o.kind = KindFilter::files;
        } else if (arg == "-D" || arg == "--dirs") {
            o.kind = KindFilter::directories;
        } else if (arg == "--unwalked") {
            o.kind = KindFilter::unwalked;
        } else if (arg == "-c" || arg == "--count") {
            o.count = true;
        } else if (arg == "--csv") {
            o.format = OutputFormat::csv;
            export_asked = true;
        } else if (arg == "--json") {
            o.format = OutputFormat::json;
            export_asked = true;
        } else if (arg == "--duplicates") {
            o.mode = FindMode::duplicates;
        } else if (arg == "--disks") {
            o.mode = FindMode::disks;
        } else {
            return bad("unknown option " + arg);
        }
    }
    if (o.help)
        return parsed;
    if (o.min_size && o.max_size && *o.min_size > *o.max_size)
        return bad("--min-size is larger than --max-size: no file can match");
    // A bare search needs something to look for; an export, a count or a listing of the whole
    // catalogue does not.
    if (o.patterns.empty() && o.mode == FindMode::search && !export_asked && !o.count &&
        o.kind != KindFilter::unwalked)
        return bad("no pattern to search for");
    return parsed;
}

const std::string_view find_help_text =
    R"(usage: morvile-find [OPTION]... PATTERN...
       morvile-find [OPTION]... --csv | --json | --count | --disks | --duplicates | --unwalked

Searches catalogue reports written by morvile (my-disks.txt) and shows, for every entry whose
name matches a PATTERN, its disk number, its full DOS path and its size (<DIR> for a folder).
Case is ignored. A PATTERN with * or ? matches the whole name as MS-DOS wildcards do (*.EXE,
DOOM?.*); one without matches anywhere in the name. Several patterns: an entry matching any.

  -d, --report FILE   read FILE (again for more reports, read in the order given); without
                      it, the report beside the program, or in MORVILE_REPORT_DIR; reports
                      are read in the code page MORVILE_CODEPAGE names (437 without it)
  -p, --path          match the whole path, not the name (* and ? as in the shell)
      --disk LIST     only disks of LIST: numbers and ranges, such as 7 or 1,4,10-20
  -f, --files         only files
  -D, --dirs          only folders
      --unwalked      only the folders at the fourth level, marked [DIR]: the catalogue did not
                      look inside them, so what they hold is not known
      --min-size N    only files of at least N bytes (K, M, G, T: 1024 and its powers)
      --max-size N    only files of at most N bytes
  -c, --count         only the number of matches
      --csv           CSV with a header row: disk,path,name,size,kind,report,section
      --json          one JSON object a line with the same fields
      --duplicates    files of the same name and size on more than one disk, largest first
      --disks         one line per disk section: disk, entries, used and free bytes, target
  -h, --help          this help

Without a pattern, --csv, --json and --count take every entry. A match that is a folder marked
[DIR] in the report shows "<DIR> [DIR]": a match inside it cannot be known.
Exit status: 0 something matched, 1 nothing did, 2 a usage error or a report that cannot be
read.
)";

} // namespace morvile
