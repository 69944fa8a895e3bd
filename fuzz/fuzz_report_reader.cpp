// The report reader on arbitrary bytes, fed in pieces: it never crashes, every line is taken
// once or skipped once, what it gives is the same for any cut into pieces, and every entry it
// gives is one the layout could have written, shown on the screen without a control byte.
// Read with a scan for the pattern, the reader gives every entry whose name matches and the
// same sections and skipped lines.

#include "dos/report_layout.hpp"
#include "find/query.hpp"
#include "find/report_reader.hpp"
#include "fuzz_check.hpp"
#include "fuzz_screen_text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using morvile::EntryKind;
using morvile::ReportEntry;
using morvile::ReportSection;

// Everything a reading gave, as one text, and the lines it took.
class Record final : public morvile::ReportSink {
public:
    // `scanned`: the reader leaves out entries whose line does not hold the pattern.
    Record(const morvile::NamePattern& pattern, bool scanned)
        : pattern_(pattern), scanned_(scanned) {}

    void entry(const ReportSection& section, const ReportEntry& entry) override {
        FUZZ_CHECK(entry.level >= 1 && entry.level <= morvile::report_layout::deepest_level,
                   "an entry outside levels 1 to 4");
        FUZZ_CHECK(!entry.name.empty() && entry.name.front() != ' ' && entry.name.back() != ' ',
                   "an entry without a name, or with a blank at its end");
        // A control byte, a lone CR too, is a name's own: MS-DOS wrote damaged names as stored.
        FUZZ_CHECK(entry.name.find('\n') == std::string_view::npos, "a line end inside a name");
        FUZZ_CHECK(entry.kind != EntryKind::unwalked ||
                       entry.level == morvile::report_layout::deepest_level,
                   "a [DIR] folder above the fourth level");
        FUZZ_CHECK(entry.kind != EntryKind::directory ||
                       entry.level < morvile::report_layout::deepest_level,
                   "a walked folder at the fourth level");
        for (int i = 0; i + 1 < entry.level; ++i)
            FUZZ_CHECK(!entry.directories[static_cast<std::size_t>(i)].empty(),
                       "an entry below a folder without a name");
        path_.clear();
        entry.append_path(path_, section.target);
        FUZZ_CHECK(path_.starts_with(section.target) && path_.ends_with(entry.name),
                   "a path that is not the target, the folders and the name");
        shown_.clear();
        screen_text().append(shown_, path_);
        for (const char c : shown_) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, "a control byte on the screen");
        }
        if (pattern_.matches(entry.name)) {
            ++matches;
            matched += std::to_string(section.ordinal) + '|' + path_ + '\n';
        }
        ++entries;
        text += std::to_string(section.disk) + '|' + std::to_string(section.ordinal) + '|' +
                std::to_string(static_cast<int>(entry.kind)) + '|' + std::to_string(entry.size) +
                '|' + path_ + '\n';
    }

    void section_end(const ReportSection& section) override {
        FUZZ_CHECK(scanned_ ? section.entries >= entries - entries_before_
                            : section.entries == entries - entries_before_,
                   "a section's count is wrong");
        entries_taken += section.entries;
        FUZZ_CHECK(!section.empty_mark || section.entries == 0, "entries on an empty disk");
        FUZZ_CHECK(!section.free || section.used, "a free line without its used line");
        FUZZ_CHECK(morvile::is_target_line(section.target), "a section with no target line");
        entries_before_ = entries;
        // The header, the target, the empty mark and the summary are lines the section took.
        taken += 2 + (section.empty_mark ? 1 : 0) + (section.used ? 1 : 0) + (section.free ? 1 : 0);
        ++sections;
        const std::string summary = '#' + std::to_string(section.disk) + '|' + section.target +
                                    '|' + std::to_string(section.entries) + '|' +
                                    std::to_string(section.line) + '|' +
                                    (section.used ? std::to_string(*section.used) : "-") + '|' +
                                    (section.free ? std::to_string(*section.free) : "-") + '\n';
        text += summary;
        matched += summary;
    }

    std::string text;
    std::string matched; // the entries that match, with their sections' ordinals
    std::size_t entries = 0;
    std::size_t entries_taken = 0; // as the sections counted them
    std::size_t taken = 0;
    std::size_t sections = 0;
    std::size_t matches = 0;

private:
    const morvile::NamePattern& pattern_;
    bool scanned_;
    std::size_t entries_before_ = 0;
    std::string path_;
    std::string shown_;
};

// The lines of the report as the reader counts them: up to the first Ctrl-Z, a last line
// without its line end counted too.
std::size_t lines_of(std::string_view report) {
    report = report.substr(0, report.find('\x1A'));
    std::size_t lines = 0;
    for (const char c : report)
        lines += c == '\n' ? 1 : 0;
    if (!report.empty() && report.back() != '\n')
        ++lines;
    return lines;
}

struct Reading {
    std::string text;
    morvile::SkippedLines skipped;
    std::size_t matches = 0;
    std::string matched;
    std::size_t sections = 0;
};

Reading read(std::string_view report, std::size_t piece, const morvile::NamePattern& pattern,
             const morvile::CaselessScan* scan = nullptr) {
    Record record(pattern, scan != nullptr);
    morvile::ReportReader reader("fuzz.txt", record, scan);
    for (std::size_t at = 0; at < report.size(); at += piece)
        reader.feed(report.substr(at, piece));
    reader.finish();
    const std::size_t lines = lines_of(report);
    FUZZ_CHECK(record.entries_taken + record.taken + reader.skipped().count == lines,
               "a line neither taken once nor skipped once");
    FUZZ_CHECK(reader.skipped().count == 0 ||
                   (reader.skipped().first_line >= 1 && reader.skipped().first_line <= lines),
               "the first skipped line is no line of the report");
    return {record.text, reader.skipped(), record.matches, record.matched, record.sections};
}

} // namespace

// The first byte picks the size of the pieces the report is fed in and whether the pattern
// matched against every name is a wildcard; the next eight bytes are that pattern.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr std::size_t pattern_length = 8;
    std::string pattern_text(rest.substr(0, pattern_length));
    rest.remove_prefix(std::min(pattern_length, rest.size()));
    if (mode & 0x80)
        pattern_text += '*';
    const morvile::NamePattern pattern(pattern_text, (mode & 0x40) != 0);

    const std::size_t piece = (mode & 0x3F) + 1;
    const Reading whole = read(rest, rest.size() + 1, pattern);
    const Reading pieces = read(rest, piece, pattern);
    FUZZ_CHECK(whole.text == pieces.text, "the pieces change what is read");
    FUZZ_CHECK(whole.skipped.count == pieces.skipped.count &&
                   whole.skipped.first_line == pieces.skipped.first_line,
               "the pieces change what is skipped");
    FUZZ_CHECK(whole.matches == pieces.matches, "the pieces change what matches");
    if (const auto scan = pattern.scan()) {
        const Reading scanned = read(rest, piece, pattern, &*scan);
        FUZZ_CHECK(scanned.matched == whole.matched, "the scan changes what matches");
        FUZZ_CHECK(scanned.sections == whole.sections, "the scan changes the sections");
        FUZZ_CHECK(scanned.skipped.count == whole.skipped.count &&
                       scanned.skipped.first_line == whole.skipped.first_line,
                   "the scan changes what is skipped");
    }
    return 0;
}
