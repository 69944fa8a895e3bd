// Reading a catalogue report back into its sections and their entries, a piece at a time.
#pragma once

#include "dos/index_format.hpp"
#include "find/caseless_scan.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvile {

// One section of a report: a disk number's header, its target and, once the section is over,
// what its summary said.
struct ReportSection {
    std::string_view report;          // the report file as the user named it
    std::size_t ordinal = 0;          // 1 for the report's first section
    std::size_t line = 0;             // the header's line number
    std::int64_t offset = 0;          // the header's byte offset in the report
    std::uint16_t disk = 0;           // the number in the header
    std::string target;               // "a:\", "Z:\HOME\ANN\", as the target line holds it
    std::size_t entries = 0;          // lines of the tree taken so far
    bool empty_mark = false;          // " This disk is empty"
    std::optional<std::int64_t> used; // from the summary lines, where they were read
    std::optional<std::int64_t> free;
    // What a search of the section may have missed: the folders marked [DIR], and those that
    // list as many entries as a folder shows at most, so that more may have been left out.
    std::size_t unwalked = 0;
    std::size_t full_folders = 0;
    // What the index beside the report holds of the section, where it names this header.
    const IndexSection* index = nullptr;
};

enum class EntryKind : std::uint8_t {
    file,
    directory,
    // A directory at the deepest level, shown with "[DIR]": the catalogue did not look inside.
    unwalked,
};

// One entry of a tree, in the report's own bytes. Its views last until the reader goes on.
struct ReportEntry {
    int level = 1; // 1 for the target's own entries
    EntryKind kind = EntryKind::file;
    std::int64_t size = 0; // files only
    std::string_view name;
    std::array<std::string_view, 3> directories; // the first level - 1 are the entry's folders
    // An entry of the index: its whole DOS path, its long name in the code page's bytes (for
    // the patterns; a character the code page lacks is a byte no pattern holds), and all the
    // index says of it. Empty and null for an entry of the report's lines.
    std::string_view full_path;
    std::string_view long_name_bytes;
    const IndexEntry* index = nullptr;

    // The full DOS path: the target, the folders above the entry and its name.
    void append_path(std::string& out, std::string_view target) const;
};

class ReportSink {
public:
    virtual ~ReportSink() = default;
    // A section begins: its header and target were read.
    virtual void section_begin(const ReportSection&) {}
    virtual void entry(const ReportSection& section, const ReportEntry& entry) = 0;
    // The section is over: its next header, its summary, or the report's end.
    virtual void section_end(const ReportSection&) {}
    // Nothing more is wanted: the reading may stop.
    virtual bool done() const { return false; }
};

// Lines that are no part of a report's grammar: a damaged or hand-edited report.
struct SkippedLines {
    std::size_t count = 0;
    std::size_t first_line = 0; // of the first one, counted from 1
};

// No line of a report is longer than a few hundred bytes but a target line, which holds a
// host folder's DOS path: a longer line is skipped, never held, so a file that is no report
// costs no more memory than a report does.
inline constexpr std::size_t longest_report_line = 64 * 1024;
// So many bytes without a line end are no report at all (a device such as /dev/zero, a disk
// image): the reading stops there.
inline constexpr std::size_t most_bytes_without_line_end = 64 * 1024 * 1024;

// Reads one report, fed in pieces of any size: CR LF or LF line ends, everything from a Ctrl-Z
// on ignored. A line is read by the columns the layout fixes; one that fits no place of the
// grammar is skipped and counted, and so is every line whose folder is then not known for sure,
// so no entry is ever given a path it does not have. A line longer than `longest_report_line`
// is such a line; after `most_bytes_without_line_end` bytes without a line end the reader
// takes nothing more (`stopped`).
//
// With a `scan`, the sink is given only the entries whose line holds the scan's pattern: every
// sink ignores an entry whose name does not, so the name match is left out of the many lines
// that cannot hold it. Every line is still read and checked the same way, so the walk, the
// sections and the skipped lines are the same as without it.
class ReportReader {
public:
    ReportReader(std::string_view report, ReportSink& sink, const CaselessScan* scan = nullptr)
        : report_(report), sink_(sink), scan_(scan) {}

    void feed(std::string_view bytes);
    // The end of the report: a last line without its line end is a cut one.
    void finish();

    const SkippedLines& skipped() const { return skipped_; }
    // Where the reading stopped at bytes without a line end: the line they began on; 0 when
    // it did not.
    std::size_t stopped_at_line() const { return stopped_at_line_; }

private:
    enum class State : std::uint8_t { outside, header, tree, used_read };

    void line(std::string_view text, bool wanted);
    void outside_line(std::string_view text);
    bool tree_line(std::string_view text, bool wanted);
    void skip(std::size_t at_line);
    // The start of a line whose end is in a later piece.
    void hold_line_start(std::string_view bytes);
    void open_section(std::string_view target);
    void end_section();

    std::string_view report_;
    ReportSink& sink_;
    const CaselessScan* scan_;
    SkippedLines skipped_;
    std::size_t line_number_ = 0;
    std::size_t sections_ = 0;
    bool ended_ = false; // a Ctrl-Z was read
    std::string partial_;
    // The line begun in an earlier piece is longer than any report's: its bytes are counted,
    // not kept.
    bool overlong_ = false;
    std::size_t overlong_bytes_ = 0;
    std::size_t stopped_at_line_ = 0;
    std::int64_t fed_ = 0;        // bytes of the pieces before this one
    std::int64_t line_start_ = 0; // of the line being read
    std::int64_t partial_start_ = 0;
    std::int64_t header_offset_ = 0;

    State state_ = State::outside;
    std::size_t header_line_ = 0;
    std::uint16_t header_disk_ = 0;
    ReportSection section_;

    // The walk so far: the folders open at levels 1 to 3, whether each directory (level 0 the
    // target) has had its last entry, whether each folder's own line was its directory's last,
    // and the level of the last line taken.
    std::array<std::string, 3> folders_;
    int open_levels_ = 0;
    std::uint8_t closed_ = 0; // bit d: the directory at level d (0 the target) had its last
    std::uint8_t folders_were_last_ = 0; // bit k: the folder at level k + 1 carried "└─"
    int last_level_ = 0;
    bool lost_ = false;                   // a tree line was skipped since the last one taken
    std::array<std::size_t, 4> listed_{}; // entries taken of the directory open at each level
    ReportEntry entry_;                   // its folders' views follow `folders_`
};

// The pieces of the layout, each read by its columns; nullopt for a line that is not one.
std::optional<std::uint16_t> parse_disk_header(std::string_view line);
bool is_target_line(std::string_view line);
std::optional<std::int64_t> parse_used_line(std::string_view line);
std::optional<std::int64_t> parse_free_line(std::string_view line);

struct TreeLine {
    int level = 1;
    bool last = false;       // "└─"
    std::uint8_t pieces = 0; // bit k: piece k is "  " (below a last entry), not "│ "
    EntryKind kind = EntryKind::file;
    std::string_view name;
    std::int64_t size = 0;
};
std::optional<TreeLine> parse_tree_line(std::string_view line);

} // namespace morvile
