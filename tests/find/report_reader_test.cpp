// The report read back: a report kept on MS-DOS in exact bytes, appended runs, a disk catalogued
// twice, and damaged reports whose every doubtful line is skipped and counted.
#include "find/report_reader.hpp"

#include "tests/support/expected_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvile {
namespace {

// What a reading gave: one text per entry and per section's end.
struct Reading {
    std::vector<std::string> entries;
    std::vector<std::string> sections;
    SkippedLines skipped;
};

class Collect final : public ReportSink {
public:
    explicit Collect(Reading& reading) : reading_(reading) {}
    void entry(const ReportSection& section, const ReportEntry& entry) override {
        std::string path;
        entry.append_path(path, section.target);
        std::string text = std::to_string(section.disk) + " " + path;
        if (entry.kind == EntryKind::file)
            text += " " + std::to_string(entry.size);
        else
            text += entry.kind == EntryKind::directory ? " <DIR>" : " [DIR]";
        reading_.entries.push_back(text);
    }
    void section_end(const ReportSection& section) override {
        std::string text = "#" + std::to_string(section.ordinal) + " disk " +
                           std::to_string(section.disk) + " " + section.target + " " +
                           std::to_string(section.entries) + " line " +
                           std::to_string(section.line);
        if (section.empty_mark)
            text += " empty";
        text += section.used ? " used " + std::to_string(*section.used) : " no used";
        text += section.free ? " free " + std::to_string(*section.free) : " no free";
        reading_.sections.push_back(text);
    }

private:
    Reading& reading_;
};

// Reads `report` fed `piece` bytes at a time (0: all at once).
Reading read(std::string_view report, std::size_t piece = 0) {
    Reading reading;
    Collect sink(reading);
    ReportReader reader("test.txt", sink);
    if (piece == 0) {
        reader.feed(report);
    } else {
        for (std::size_t at = 0; at < report.size(); at += piece)
            reader.feed(report.substr(at, piece));
    }
    reader.finish();
    reading.skipped = reader.skipped();
    return reading;
}

// A report as an MS-DOS machine keeps it, byte for byte: CR LF, a first run of two disks, a
// second run appended that catalogues disk 1 again, and a Ctrl-Z end with older text after it.
const std::string dos_report = "----------disk#1-----------\r\n"
                               "A:\\\r\n"
                               "\xC3\xC4"
                               "CONFIG.SYS              98\r\n"
                               "\xC3\xC4"
                               "AUTOEXEC.BAT           512\r\n"
                               "\xC0\xC4"
                               "DOS\\\r\n"
                               "  \xC3\xC4"
                               "COMMAND.COM        54645\r\n"
                               "  \xC0\xC4"
                               "UTIL\\\r\n"
                               "    \xC0\xC4"
                               "DEEP\\\r\n"
                               "      \xC3\xC4"
                               "ABCDEFGH.TXT 12345678\r\n"
                               "      \xC3\xC4"
                               "ABCDEFGH       [DIR]\r\n"
                               "      \xC0\xC4"
                               "OLD            [DIR]\r\n"
                               " All files use 1536 bytes\r\n"
                               " 1456128 bytes free\r\n"
                               "----------disk#65535-----------\r\n"
                               "a:\\\r\n"
                               " This disk is empty\r\n"
                               " All files use 0 bytes\r\n"
                               " -1 bytes free\r\n"
                               "----------disk#1-----------\r\n"
                               "Z:\\HOME\\ANN\\\r\n"
                               "\xC3\xC4"
                               "README.TXT             100\r\n"
                               "\xC0\xC4"
                               "GAMES\\\r\n"
                               "  \xC3\xC4"
                               "A\\\r\n"
                               "  \xB3 \xC0\xC4"
                               "X.EXE                1\r\n"
                               "  \xC0\xC4"
                               "B\\\r\n"
                               " All files use 2048 bytes\r\n"
                               " 1024 bytes free\r\n"
                               "\x1A"
                               "----------disk#9-----------\r\n"
                               "A:\\\r\n"
                               "\xC0\xC4"
                               "GHOST.TXT                1\r\n";

const std::vector<std::string> dos_entries = {
    "1 A:\\CONFIG.SYS 98",
    "1 A:\\AUTOEXEC.BAT 512",
    "1 A:\\DOS <DIR>",
    "1 A:\\DOS\\COMMAND.COM 54645",
    "1 A:\\DOS\\UTIL <DIR>",
    "1 A:\\DOS\\UTIL\\DEEP <DIR>",
    "1 A:\\DOS\\UTIL\\DEEP\\ABCDEFGH.TXT 12345678",
    "1 A:\\DOS\\UTIL\\DEEP\\ABCDEFGH [DIR]",
    "1 A:\\DOS\\UTIL\\DEEP\\OLD [DIR]",
    "1 Z:\\HOME\\ANN\\README.TXT 100",
    "1 Z:\\HOME\\ANN\\GAMES <DIR>",
    "1 Z:\\HOME\\ANN\\GAMES\\A <DIR>",
    "1 Z:\\HOME\\ANN\\GAMES\\A\\X.EXE 1",
    "1 Z:\\HOME\\ANN\\GAMES\\B <DIR>",
};

const std::vector<std::string> dos_sections = {
    "#1 disk 1 A:\\ 9 line 1 used 1536 free 1456128",
    "#2 disk 65535 a:\\ 0 line 14 empty used 0 free -1",
    "#3 disk 1 Z:\\HOME\\ANN\\ 5 line 19 used 2048 free 1024",
};

TEST(ReportReader, ReadsAReportKeptOnMsDosByTheColumnsOfItsLines) {
    const Reading reading = read(dos_report);
    EXPECT_EQ(reading.entries, dos_entries);
    EXPECT_EQ(reading.sections, dos_sections);
    EXPECT_EQ(reading.skipped.count, 0u);
}

TEST(ReportReader, GivesTheSameForAnyPiecesAndForLineFeedsAlone) {
    std::string unix_report;
    for (const char c : dos_report) {
        if (c != '\r')
            unix_report.push_back(c);
    }
    for (const std::size_t piece : {1, 2, 3, 7, 64, 4096}) {
        SCOPED_TRACE(piece);
        const Reading reading = read(dos_report, piece);
        EXPECT_EQ(reading.entries, dos_entries);
        EXPECT_EQ(reading.sections, dos_sections);
        const Reading lf = read(unix_report, piece);
        EXPECT_EQ(lf.entries, dos_entries);
        EXPECT_EQ(lf.sections, dos_sections);
        EXPECT_EQ(lf.skipped.count, 0u);
    }
}

struct Damage {
    const char* what;
    std::string report;
    std::vector<std::string> entries;
    std::size_t skipped;
    std::size_t first_line;
};

using testing::crlf;

const std::string branch = "\xC3\xC4";
const std::string last = "\xC0\xC4";
const std::string bar = "\xB3 ";
const std::string blank = "  ";

std::string file(const std::string& lead, std::string_view name, std::int64_t size) {
    return testing::file_line(lead, name, size) + crlf;
}
std::string dir(const std::string& lead, std::string_view name) {
    return testing::dir_line(lead, name) + crlf;
}
std::string deep(const std::string& lead, std::string_view name) {
    return testing::deep_dir_line(lead, name) + crlf;
}

const std::string header1 = testing::disk_header(1) + crlf + "A:\\" + crlf;
const std::string summary = testing::summary_lines(10, 20);

class DamagedReport : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedReport, SkipsAndCountsWhatFitsNoPlaceAndInventsNothing) {
    const Damage& damage = GetParam();
    SCOPED_TRACE(damage.what);
    const Reading reading = read(damage.report);
    EXPECT_EQ(reading.entries, damage.entries);
    EXPECT_EQ(reading.skipped.count, damage.skipped);
    EXPECT_EQ(reading.skipped.first_line, damage.first_line);
}

std::string cut(const std::string& line, std::size_t keep) {
    return line.substr(0, keep);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DamagedReport,
    ::testing::Values(
        Damage{"cut in the middle of the last line",
               header1 + file(branch, "ONE.TXT", 1) + cut(file(last, "TWO.TXT", 2), 12),
               {"1 A:\\ONE.TXT 1"},
               1,
               4},
        Damage{"cut in a size of more than seven digits, where the rest looks whole",
               header1 + cut(file(last, "BIG.DAT", 12345678), 28),
               {},
               1,
               3},
        Damage{"cut, and the next run's header on the same line",
               header1 + file(branch, "ONE.TXT", 1) + cut(file(last, "TWO.TXT", 2), 8) +
                   testing::disk_header(2) + crlf + "A:\\" + crlf + file(last, "NEW.TXT", 5) +
                   summary,
               {"1 A:\\ONE.TXT 1"},
               5,
               4},
        Damage{"a target line in the middle of a tree: a header was lost",
               header1 + file(branch, "ONE.TXT", 1) + "B:\\" + crlf + file(last, "NEW.TXT", 5) +
                   summary,
               {"1 A:\\ONE.TXT 1"},
               4,
               4},
        Damage{"a wrong glyph byte on a file line",
               header1 + file("\xC3\xC5", "ONE.TXT", 1) + file(last, "TWO.TXT", 2) + summary,
               {"1 A:\\TWO.TXT 2"},
               1,
               3},
        Damage{"a wrong glyph on a folder's line: its entries are skipped with it",
               header1 + dir(branch, "KEEP") + dir("\xC3\xC3", "LOST") +
                   file(bar + last, "IN.TXT", 1) + file(last, "LAST.TXT", 3) + summary,
               {"1 A:\\KEEP <DIR>", "1 A:\\LAST.TXT 3"},
               2,
               4},
        Damage{"a wrong prefix piece",
               header1 + dir(last, "DIR") + file("| " + last, "IN.TXT", 1) + summary,
               {"1 A:\\DIR <DIR>"},
               1,
               4},
        Damage{"a prefix piece that says its folder had more after it",
               header1 + dir(last, "DIR") + file(bar + last, "IN.TXT", 1) + summary,
               {"1 A:\\DIR <DIR>"},
               1,
               4},
        Damage{"an entry after its directory's last",
               header1 + file(last, "ONE.TXT", 1) + file(last, "TWO.TXT", 2) + summary,
               {"1 A:\\ONE.TXT 1"},
               1,
               4},
        Damage{"an entry below a file",
               header1 + file(branch, "ONE.TXT", 1) + file(bar + last, "IN.TXT", 1) + summary,
               {"1 A:\\ONE.TXT 1"},
               1,
               4},
        Damage{"a folder's line lost after an empty folder: its entries are not the empty one's",
               header1 + dir(branch, "EMPTY") + branch + "LOST" + crlf +
                   file(bar + last, "IN.TXT", 1) + file(last, "LAST.TXT", 3) + summary,
               {"1 A:\\EMPTY <DIR>", "1 A:\\LAST.TXT 3"},
               2,
               4},
        Damage{"a folder's line lost after a folder whose entries ended",
               header1 + dir(branch, "DONE") + file(bar + last, "A.TXT", 1) + "\xC3\xC5LOST\\" +
                   crlf + file(bar + last, "IN.TXT", 1) + file(last, "LAST.TXT", 3) + summary,
               {"1 A:\\DONE <DIR>", "1 A:\\DONE\\A.TXT 1", "1 A:\\LAST.TXT 3"},
               2,
               5},
        Damage{"a size column with a letter in it",
               header1 + last + "ONE.TXT" + std::string(12, ' ') + "   12a4" + crlf + summary,
               {},
               1,
               3},
        Damage{"a size padded beyond its field",
               header1 + last + "ONE.TXT" + std::string(12, ' ') + "   12345" + crlf + summary,
               {},
               1,
               3},
        Damage{"a name that runs into the size column",
               header1 + last + "NAMEFARTOOLONGFORIT" + "   1234" + crlf + summary,
               {},
               1,
               3},
        Damage{"a deepest folder's mark out of its column",
               header1 + dir(last, "A") + dir(blank + last, "B") + dir(blank + blank + last, "C") +
                   blank + blank + blank + last + "OLD" + std::string(11, ' ') + "[DIR]" + crlf +
                   summary,
               {"1 A:\\A <DIR>", "1 A:\\A\\B <DIR>", "1 A:\\A\\B\\C <DIR>"},
               1,
               6},
        Damage{"a header without a tree, and one at the very end",
               testing::disk_header(3) + crlf + header1 + file(last, "ONE.TXT", 1) + summary +
                   testing::disk_header(4) + crlf,
               {"1 A:\\ONE.TXT 1"},
               2,
               1},
        Damage{"a header with a leading zero, and one past 65535",
               testing::disk_header("01") + crlf + "A:\\" + crlf + testing::disk_header(65536) +
                   crlf + "A:\\" + crlf,
               {},
               4,
               1},
        Damage{
            "tree lines before any header", file(last, "ONE.TXT", 1) + header1 + summary, {}, 1, 1},
        Damage{"a fifth level",
               header1 + dir(last, "A") + dir(blank + last, "B") + dir(blank + blank + last, "C") +
                   dir(blank + blank + blank + last, "D") + blank + blank + blank + blank + last +
                   "E.TXT 1" + crlf + summary,
               {"1 A:\\A <DIR>", "1 A:\\A\\B <DIR>", "1 A:\\A\\B\\C <DIR>"},
               2,
               6},
        Damage{"a tree line after the summary",
               header1 + summary + file(last, "ONE.TXT", 1),
               {},
               1,
               5},
        Damage{"a tree line after the empty mark",
               header1 + " This disk is empty" + crlf + file(last, "ONE.TXT", 1) + summary,
               {},
               1,
               4},
        Damage{"a blank line and a stray text",
               header1 + crlf + file(last, "ONE.TXT", 1) + "hello" + crlf + summary,
               {"1 A:\\ONE.TXT 1"},
               2,
               3},
        Damage{"a control byte in a name is the name's own",
               header1 +
                   file(last,
                        "O\x1B"
                        "E.TXT",
                        1) +
                   summary,
               {"1 A:\\O\x1B"
                "E.TXT 1"},
               0,
               0},
        Damage{"the deepest level's folder and a file of twelve characters",
               header1 + dir(last, "A") + dir(blank + last, "B") + dir(blank + blank + last, "C") +
                   file(blank + blank + blank + branch, "ABCDEFGH.TXT", 123456789) +
                   deep(blank + blank + blank + last, "ABCDEFGH.DIR") + summary,
               {"1 A:\\A <DIR>", "1 A:\\A\\B <DIR>", "1 A:\\A\\B\\C <DIR>",
                "1 A:\\A\\B\\C\\ABCDEFGH.TXT 123456789", "1 A:\\A\\B\\C\\ABCDEFGH.DIR [DIR]"},
               0,
               0}),
    [](const ::testing::TestParamInfo<Damage>& param) {
        return "Case" + std::to_string(param.index);
    });

TEST(ReportReader, KeepsTheEntriesOfAScanCutShortByTheNextRun) {
    // A run ended by Ctrl-C leaves a section without its summary; the next run's header follows.
    const Reading reading = read(header1 + file(branch, "ONE.TXT", 1) + testing::disk_header(2) +
                                 crlf + "B:\\" + crlf + file(last, "TWO.TXT", 2) + summary);
    EXPECT_EQ(reading.entries, (std::vector<std::string>{"1 A:\\ONE.TXT 1", "2 B:\\TWO.TXT 2"}));
    ASSERT_EQ(reading.sections.size(), 2u);
    EXPECT_EQ(reading.sections[0], "#1 disk 1 A:\\ 1 line 1 no used no free");
    EXPECT_EQ(reading.skipped.count, 0u);
}

struct LineCase {
    const char* line;
    bool tree;
    int level;
    EntryKind kind;
    const char* name;
    std::int64_t size;
};

TEST(TreeLine, IsReadByTheColumnsOfItsLevel) {
    const LineCase cases[] = {
        {"\xC3\xC4"
         "CONFIG.SYS              98",
         true, 1, EntryKind::file, "CONFIG.SYS", 98},
        {"\xC0\xC4"
         "A B.TXT                  7",
         true, 1, EntryKind::file, "A B.TXT", 7},
        {"\xC0\xC4"
         "ABCDEFGH.TXT       12345678",
         true, 1, EntryKind::file, "ABCDEFGH.TXT", 12345678},
        {"\xC0\xC4"
         "ABCDEFGH.TXT      -2147483648",
         false, 0, EntryKind::file, "", 0},
        {"\xC0\xC4"
         "ABCDEFGH.TXT       -2147483648",
         true, 1, EntryKind::file, "ABCDEFGH.TXT", -2147483648LL},
        {"  \xC0\xC4"
         "X                      0",
         true, 2, EntryKind::file, "X", 0},
        {"\xB3 \xB3 \xC0\xC4"
         "ABCDEFGH.TXT         1",
         true, 3, EntryKind::file, "ABCDEFGH.TXT", 1},
        {"      \xC0\xC4"
         "ABCDEFGH.TXT 1234567",
         true, 4, EntryKind::file, "ABCDEFGH.TXT", 1234567},
        {"      \xC0\xC4"
         "ABCDEFGH.TXT1234567",
         false, 0, EntryKind::file, "", 0},
        {"      \xC0\xC4"
         "ABCDEFGH.TXT   [DIR]",
         true, 4, EntryKind::unwalked, "ABCDEFGH.TXT", 0},
        {"      \xC0\xC4"
         "ABCDEFGH.TXT  [DIR]",
         false, 0, EntryKind::file, "", 0},
        {"    \xC0\xC4"
         "OLD            [DIR]",
         false, 0, EntryKind::file, "", 0},
        {"      \xC0\xC4"
         "OLD\\",
         false, 0, EntryKind::file, "", 0},
        {"    \xC0\xC4"
         "OLD\\",
         true, 3, EntryKind::directory, "OLD", 0},
        {"\xC0\xC4"
         "\\",
         false, 0, EntryKind::file, "", 0},
        {"\xC0\xC4"
         "README.TXT             \\",
         false, 0, EntryKind::file, "", 0},
        {"\xC0\xC4"
         "99\\",
         true, 1, EntryKind::directory, "99", 0},
        {"\xC0\xC4", false, 0, EntryKind::file, "", 0},
        {"", false, 0, EntryKind::file, "", 0},
        {"\xC0\xC4"
         "ONE.TXT                 +1",
         false, 0, EntryKind::file, "", 0},
        {"\xC0\xC4"
         "ONE.TXT  99999999999999999999",
         false, 0, EntryKind::file, "", 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto tree = parse_tree_line(c.line);
        ASSERT_EQ(tree.has_value(), c.tree);
        if (!tree)
            continue;
        EXPECT_EQ(tree->level, c.level);
        EXPECT_EQ(tree->kind, c.kind);
        EXPECT_EQ(tree->name, c.name);
        EXPECT_EQ(tree->size, c.size);
    }
}

TEST(ReportPieces, HeadersTargetsAndSummariesAreReadAsTheCatalogueWritesThem) {
    EXPECT_EQ(parse_disk_header("----------disk#12-----------"), 12);
    EXPECT_EQ(parse_disk_header("----------disk#0-----------"), 0);
    EXPECT_EQ(parse_disk_header("----------disk#65535-----------"), 65535);
    EXPECT_FALSE(parse_disk_header("----------disk#-----------"));
    EXPECT_FALSE(parse_disk_header("----------disk#12----------"));
    EXPECT_FALSE(parse_disk_header("----------disk#+1-----------"));
    EXPECT_TRUE(is_target_line("a:\\"));
    EXPECT_TRUE(is_target_line("Z:\\HOME\\ANN\\"));
    EXPECT_TRUE(is_target_line(""));
    EXPECT_FALSE(is_target_line("a:"));
    EXPECT_FALSE(is_target_line("\xC0\xC4"
                                "DOS\\"));
    EXPECT_EQ(parse_used_line(" All files use 1536 bytes"), 1536);
    EXPECT_EQ(parse_used_line(" All files use -5 bytes"), -5);
    EXPECT_FALSE(parse_used_line(" All files use  bytes"));
    EXPECT_EQ(parse_free_line(" -1 bytes free"), -1);
    EXPECT_EQ(parse_free_line(" 9223372036854775807 bytes free"), 9223372036854775807LL);
    EXPECT_FALSE(parse_free_line(" 9223372036854775808 bytes free"));
    EXPECT_FALSE(parse_free_line("1 bytes free"));
}

// A line longer than any report's, inside a piece or over many, is skipped and counted and
// the report goes on after it; so many bytes without a line end stop the reading, and what
// was read before them stands.
TEST(LongLines, AreSkippedAndCountedWithoutBeingHeld) {
    const std::string section = "----------disk#1-----------\r\n"
                                "A:\\\r\n"
                                "\xC0\xC4"
                                "README                   2\r\n"
                                " All files use 2 bytes\r\n"
                                " 10 bytes free\r\n";
    const std::string report =
        section + std::string(longest_report_line + 1, 'x') + "\r\n" + section;
    for (const std::size_t piece : {std::size_t{0}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        const Reading reading = read(report, piece);
        EXPECT_EQ(reading.entries, (std::vector<std::string>{"1 A:\\README 2", "1 A:\\README 2"}));
        EXPECT_EQ(reading.skipped.count, 1u);
        EXPECT_EQ(reading.skipped.first_line, 6u);
    }
    // One byte shorter is an ordinary line that fits no place.
    const Reading fitting =
        read(section + std::string(longest_report_line, 'x') + "\r\n" + section, 4096);
    EXPECT_EQ(fitting.entries.size(), 2u);
    EXPECT_EQ(fitting.skipped.count, 1u);

    Reading reading;
    Collect sink(reading);
    ReportReader reader("zero", sink);
    reader.feed(section);
    const std::string zeros(1 << 20, '\0');
    std::size_t fed = 0;
    while (reader.stopped_at_line() == 0 && fed <= most_bytes_without_line_end) {
        reader.feed(zeros);
        fed += zeros.size();
    }
    reader.feed(section);
    reader.finish();
    EXPECT_EQ(reader.stopped_at_line(), 6u);
    EXPECT_EQ(fed, most_bytes_without_line_end);
    EXPECT_EQ(reading.entries, std::vector<std::string>{"1 A:\\README 2"});
    EXPECT_EQ(reader.skipped().count, 1u);
}

// What a search may have missed: folders marked [DIR], and folders listed to the most a
// listing holds.
TEST(Unsearched, CountsTheFoldersNotWalkedAndTheFullOnes) {
    namespace t = morvile::testing;
    std::vector<std::string> tree = {
        t::dir_line(t::glyph::branch, "A"), t::dir_line(bar + t::glyph::last, "B"),
        t::dir_line(bar + "  " + t::glyph::last, "C"),
        t::deep_dir_line(bar + "    " + t::glyph::last, "D"), t::dir_line(t::glyph::last, "BIN")};
    for (int i = 1; i <= 500; ++i)
        tree.push_back(
            t::file_line(std::string("  ") + (i == 500 ? t::glyph::last : t::glyph::branch),
                         "F" + std::to_string(i) + ".TXT", 0));
    const std::string report = t::report_section(1, "A:\\", tree, {0, 10});
    struct Count final : ReportSink {
        void entry(const ReportSection&, const ReportEntry&) override {}
        void section_end(const ReportSection& section) override {
            unwalked = section.unwalked;
            full = section.full_folders;
        }
        std::size_t unwalked = 0;
        std::size_t full = 0;
    } count;
    ReportReader reader("full.txt", count);
    reader.feed(report);
    reader.finish();
    EXPECT_EQ(reader.skipped().count, 0u);
    EXPECT_EQ(count.unwalked, 1u);
    EXPECT_EQ(count.full, 1u);
}

} // namespace
} // namespace morvile
