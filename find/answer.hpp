// The answers: matching entries, the disk sections and the duplicates, on the screen or exported.
#pragma once

#include "find/options.hpp"
#include "find/query.hpp"
#include "find/report_reader.hpp"
#include "find/screen_text.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvile {

// Where answers go, a large piece at a time.
class TextOut {
public:
    virtual ~TextOut() = default;
    virtual void write(std::string_view utf8) = 0;
};

// Host bytes (a report's file name) as UTF-8 that is safe on a terminal and in a JSON or CSV
// export: each byte that starts no well-formed UTF-8 character (a stray continuation, a
// sequence cut short, an overlong form, a surrogate, a value past U+10FFFF) is one U+FFFD, and
// a control character "?".
void append_clean_utf8(std::string& out, std::string_view bytes);

// One entry as an answer shows it; the views are the report's bytes.
struct FoundEntry {
    std::uint16_t disk = 0;
    std::string_view path;
    std::string_view name;
    EntryKind kind = EntryKind::file;
    std::int64_t size = 0;
    std::string_view report;
    std::size_t section = 0;
    // What the index says of the entry and its section, where it covers them.
    const IndexSection* source = nullptr;
    const IndexEntry* index = nullptr;
};

// Writes the lines of one kind of answer, buffered, in the chosen format.
class AnswerWriter {
public:
    // `end`: what ends each answer, a line end or (-0) a NUL byte.
    AnswerWriter(TextOut& out, const ScreenText& text, OutputFormat format, char end = '\n')
        : out_(out), text_(text), format_(format), end_(end) {}
    ~AnswerWriter() { flush(); }
    AnswerWriter(const AnswerWriter&) = delete;
    AnswerWriter& operator=(const AnswerWriter&) = delete;

    void entry_heading(bool with_group = false);
    // `group` is the duplicate group's number, 0 for none.
    void entry(const FoundEntry& found, std::size_t group = 0);
    // `with_matches`: a column of each section's matches after its entries.
    void section_heading(bool with_matches = false);
    void section(const ReportSection& section, std::optional<std::size_t> matches = std::nullopt);
    // The head line of a group of duplicates on the screen.
    void group_heading(std::string_view name, std::int64_t size, std::size_t disks, bool first);
    void number(std::size_t count);
    void flush();

private:
    void maybe_flush();
    // The pieces of one CSV line or JSON object.
    void key(std::string_view name, bool first = false);
    void quoted(std::string_view utf8);
    void text_value(std::string_view report_text);
    void report_value(std::string_view host_bytes);
    void no_value();
    void flag(bool value);
    void time_value(const Timestamp& stamp);
    // Host text (a path, a reason) as UTF-8, none where it is empty.
    void host_or_none(std::string_view host_bytes);
    void figure_or_none(const std::optional<std::int64_t>& value);
    void section_index(const IndexSection* index);
    void record_end();

    TextOut& out_;
    const ScreenText& text_;
    OutputFormat format_;
    char end_;
    std::string buffer_;
    std::string scratch_;
};

// What the sections searched may hide: folders not walked, or listed only as far as a folder
// is listed.
struct Unsearched {
    std::size_t unwalked = 0;
    std::size_t full_folders = 0;
    void add(const ReportSection& section) {
        unwalked += section.unwalked;
        full_folders += section.full_folders;
    }
};

// The search: every matching entry, or their count, up to a limit.
class SearchAnswer final : public ReportSink {
public:
    SearchAnswer(const Matcher& matcher, AnswerWriter& writer, bool count_only,
                 std::optional<std::size_t> limit = std::nullopt)
        : matcher_(matcher), writer_(writer), count_only_(count_only), limit_(limit) {}

    // Also counts what this matcher takes, a wider query whose count a note may give.
    void count_wider(const Matcher& wider) { wider_ = &wider; }

    void entry(const ReportSection& section, const ReportEntry& entry) override;
    void section_end(const ReportSection& section) override;
    bool done() const override { return limit_ && matches_ >= *limit_; }
    std::size_t matches() const { return matches_; }
    std::size_t wider_matches() const { return wider_matches_; }
    const Unsearched& unsearched() const { return unsearched_; }

private:
    const Matcher& matcher_;
    AnswerWriter& writer_;
    bool count_only_;
    std::optional<std::size_t> limit_;
    const Matcher* wider_ = nullptr;
    std::size_t matches_ = 0;
    std::size_t wider_matches_ = 0;
    Unsearched unsearched_;
    std::string path_;
};

// One line per section of the wanted disks; where the query chooses entries, per section
// holding a match, with their number.
class DisksAnswer final : public ReportSink {
public:
    DisksAnswer(const Matcher& matcher, AnswerWriter& writer, bool count_only,
                std::optional<std::size_t> limit = std::nullopt)
        : matcher_(matcher), writer_(writer), count_only_(count_only), limit_(limit) {}

    void entry(const ReportSection& section, const ReportEntry& entry) override;
    void section_end(const ReportSection& section) override;
    bool done() const override { return limit_ && sections_ >= *limit_; }
    std::size_t sections() const { return sections_; }

private:
    const Matcher& matcher_;
    AnswerWriter& writer_;
    bool count_only_;
    std::optional<std::size_t> limit_;
    std::size_t sections_ = 0;
    std::size_t matches_ = 0; // in the section being read
    std::string path_;
};

// Duplicates take two readings: the first finds the names and sizes held under more than one
// disk number, the second gathers where those lie. Memory goes with the distinct files and the
// places of the duplicates, not with the lines of the catalogue.
class DuplicateCount final : public ReportSink {
public:
    explicit DuplicateCount(const Matcher& matcher) : matcher_(matcher) {}
    void entry(const ReportSection& section, const ReportEntry& entry) override;

    struct Seen {
        std::uint16_t first_disk = 0;
        bool several_disks = false;
    };
    // Keyed by the size's 8 bytes and the name.
    std::unordered_map<std::string, Seen> seen;

private:
    const Matcher& matcher_;
    std::string path_;
};

// Where one copy of a duplicate lies.
struct DuplicatePlace {
    std::uint16_t disk = 0;
    std::string path;
    std::string_view report; // the name the reports are read by, kept for the whole run
    std::size_t section = 0;
    std::size_t number = 0;          // the entry's number in its section, 1 for the first given
    std::optional<IndexEntry> index; // what the index says of it, where it covers the section
};

struct DuplicateGroup {
    std::int64_t size = 0;
    std::string_view name;
    const std::vector<DuplicatePlace>* places = nullptr; // by disk and path
    std::size_t disks = 0;                               // distinct disk numbers
};

class DuplicateGather final : public ReportSink {
public:
    DuplicateGather(const Matcher& matcher, const DuplicateCount& count)
        : matcher_(matcher), count_(count) {}
    void section_begin(const ReportSection&) override { given_ = 0; }
    void entry(const ReportSection& section, const ReportEntry& entry) override;
    // The groups, largest first, each place once; they live as long as this gathering.
    std::vector<DuplicateGroup> groups();
    // Writes the groups, at most `limit` of them; gives their number.
    std::size_t write(AnswerWriter& writer, bool count_only,
                      std::optional<std::size_t> limit = std::nullopt);

private:
    using Place = DuplicatePlace;
    const Matcher& matcher_;
    const DuplicateCount& count_;
    // Keyed as the count is; the name and size are read back from the key.
    std::unordered_map<std::string, std::vector<Place>> groups_;
    std::string path_;
    std::size_t given_ = 0; // entries of the section so far
};

std::string duplicate_key(std::string_view name, std::int64_t size);

// --latest: which section is the newest of its disk number and, where the index names one, its
// source. Read once before the answer; the later time of cataloguing decides where both have
// one, else the later section read.
class LatestSections final : public ReportSink {
public:
    void section_begin(const ReportSection& section) override;
    void entry(const ReportSection&, const ReportEntry&) override {}
    bool wanted(const ReportSection& section) const;

private:
    struct Newest {
        std::string report;
        std::size_t ordinal = 0;
        Timestamp catalogued;
    };
    std::map<std::pair<std::uint16_t, std::string>, Newest> newest_;
};

// Gives `sink` only the sections `latest` wants.
class LatestOnly final : public ReportSink {
public:
    LatestOnly(ReportSink& sink, const LatestSections& latest) : sink_(sink), latest_(latest) {}
    void section_begin(const ReportSection& section) override;
    void entry(const ReportSection& section, const ReportEntry& entry) override;
    void section_end(const ReportSection& section) override;
    bool done() const override { return sink_.done(); }

private:
    ReportSink& sink_;
    const LatestSections& latest_;
    bool wanted_ = false;
};

} // namespace morvile
