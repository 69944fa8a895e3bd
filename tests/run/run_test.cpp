// The command line, the target root and the catalogue screens.
#include "run/catalogue.hpp"
#include "run/target_root.hpp"

#include "dos/failure.hpp"
#include "tests/support/failure_text.hpp"
#include "tests/support/fakes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace morvile::testing {
namespace {

TEST(DirOfPath, CutsAfterTheLastBackslashOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"C:\\UTIL\\TOOL.EXE", "C:\\UTIL\\"}, {"C:TOOL.EXE", ""}, {"\\", "\\"},
        {"C:\\A\\B\\", "C:\\A\\B\\"},         {"C:/A/B", ""},     {"", ""}};
    for (const auto& [path, dir] : cases)
        EXPECT_EQ(dir_of_path(path), dir) << path;
}

TEST(TargetRoot, ADriveLetterAsTypedOrTheProgramsFolder) {
    using Words = std::vector<std::string>;
    const std::pair<Words, std::optional<std::string>> cases[] = {
        {{}, "a:\\"},
        {{"c"}, "c:\\"},
        {{"C"}, "C:\\"},
        {{"D", "E"}, "D:\\"},
        {{"."}, "Z:\\UTIL\\"},
        {{"C:"}, std::nullopt},
        {{"CD"}, std::nullopt},
        {{"1"}, std::nullopt},
        {{"*"}, std::nullopt},
        {{".."}, std::nullopt},
        {{"\\"}, std::nullopt},
        {{"..", "D"}, std::nullopt},
        {{"\xE9"}, std::nullopt},
    };
    for (const auto& [words, target] : cases)
        EXPECT_EQ(target_root(words, "Z:\\UTIL\\MORVILE"), target)
            << ::testing::PrintToString(words);
    EXPECT_EQ(target_root(std::vector<std::string>{"."}, ""), "");
}

struct Session {
    std::shared_ptr<MemoryVolume> volume = std::make_shared<MemoryVolume>();
    RecordingScreen screen;
    MemoryReport report;
    MemoryDriveBay bay{volume};
    int exit_code = -1;
    std::optional<std::uint8_t> failure;

    Session(std::vector<std::string> typed, std::vector<std::string> words = {"A"}) {
        volume->dir("", {file("ONE.TXT", 1)}).figures({100, 40});
        ScriptLines lines(std::move(typed));
        LineKeyboard keyboard(lines);
        Console console{screen, keyboard, report, bay};
        if (const auto stopped =
                failure_of([&] { exit_code = run_program(console, words, "Z:\\UTIL\\MORVILE"); }))
            failure = stopped->code;
    }
    std::vector<std::string> rows() const { return screen.texts(); }
};

const std::vector<std::string> opening = {
    " Morvile v. 2.5 disk catalogue, created 20 Dec 2026",
    " Starting searching directory of drive A ...",
    "",
    "  1 - Overwrite this report file",
    "  2 - Add this report file",
    "  0 - Quit",
    "",
};

TEST(Catalogue, ScreenFromTheBannerToTheEnd) {
    const Session run({"1", "5", "0"});
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> expected = opening;
    for (std::string row :
         {"Select? Make report file \"my-disks.txt\"",
          "  Enter disk namber= ----------disk#5-----------", "\xC0\xC4ONE.TXT                  1",
          " All files use 60 bytes", " 40 bytes free",
          "  Enter disk namber= Thank for your co-operation!", ""})
        expected.push_back(row);
    EXPECT_EQ(run.rows(), expected);
    EXPECT_EQ(run.screen.clears, 1);
    const std::vector<std::uint8_t> colours = {13, 13, 7, 10, 10, 10, 7, 10, 9, 7, 7, 7, 9};
    EXPECT_EQ(run.screen.row_colours(), colours);
    // The header is magenta behind the blue prompt; the closing line grey behind it.
    EXPECT_EQ(run.screen.rows[8].back().colour, colour::light_magenta);
    EXPECT_EQ(run.screen.rows[12].back().colour, colour::light_grey);
    EXPECT_EQ(run.report.bound, "Z:\\UTIL\\my-disks.txt");
    EXPECT_EQ(run.report.bytes, crlf_lines({"----------disk#5-----------", "A:\\",
                                            "\xC0\xC4ONE.TXT                  1",
                                            " All files use 60 bytes", " 40 bytes free"}));
    EXPECT_EQ(run.report.closes, 1);
}

// Each disk's lines, from its header to its summary, are one section of the report.
TEST(Catalogue, EachDiskIsOneSectionOfTheReport) {
    const Session run({"1", "5", "6", "0"});
    EXPECT_EQ(run.exit_code, 0);
    const std::string& bytes = run.report.bytes;
    const auto second = bytes.find("----------disk#6");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(run.report.section_starts, (std::vector<std::size_t>{0, second}));
    EXPECT_EQ(run.report.section_ends, (std::vector<std::size_t>{second, bytes.size()}));
}

TEST(Catalogue, NumbersCountModulo65536) {
    const std::tuple<std::vector<std::string>, std::string> cases[] = {
        {{"1", "-1", "0"}, "----------disk#65535-----------"},
        {{"1", "007", "0"}, "----------disk#7-----------"},
        {{"1", "$10", "0"}, "----------disk#16-----------"},
        {{"65537", "65547", "65536"}, "----------disk#11-----------"},
    };
    for (const auto& [typed, header] : cases) {
        const Session run(typed);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.report.bytes.substr(0, header.size() + 2), header + "\r\n");
    }
}

// The opening screen rows followed by `rows`.
std::vector<std::string> after_opening(std::vector<std::string> rows) {
    std::vector<std::string> all = opening;
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
}

// A run from the menu choice to its end: the whole screen, how it ends, and what became of the
// report file and the drive.
struct MenuCase {
    const char* name;
    std::vector<std::string> typed;
    std::vector<std::string> words = {"A"};
    std::optional<int> exit_code = std::nullopt;        // when the run ends normally
    std::optional<std::uint8_t> failure = std::nullopt; // when a failure ends it
    std::vector<std::string> rows = {};                 // the whole screen
    bool report_exists = false;
    int report_closes = 0;
    int drives_opened = 0;
    int clears = 1;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const MenuCase& c, std::ostream* out) {
    *out << c.name;
}

const MenuCase menu_cases[] = {
    {.name = "QuitAtTheMenu",
     .typed = {"65536"},
     .exit_code = 0,
     .rows = after_opening({"Select? Thank for your co-operation!", ""}),
     .report_exists = false},
    {.name = "AddToAMissingReport",
     .typed = {"2"},
     .failure = code::file_not_found,
     .rows = after_opening({"Select? "}),
     .report_exists = false},
    // Nothing is written after another choice: the disk prompt follows the menu prompt at once
    // (a terminal's echo of the Enter key would put it on the next row).
    {.name = "OtherChoiceThenQuit",
     .typed = {"7", "0"},
     .exit_code = 0,
     .rows = after_opening({"Select?   Enter disk namber= Thank for your co-operation!", ""}),
     .report_exists = false},
    {.name = "OtherChoiceThenDisk",
     .typed = {"7", "5"},
     .failure = code::file_not_open,
     .rows = after_opening({"Select?   Enter disk namber= ----------disk#5-----------", ""}),
     .report_exists = false},
    {.name = "BadNumber",
     .typed = {"1", "12a"},
     .failure = code::bad_number,
     .rows = after_opening({"Select? Make report file \"my-disks.txt\"", "  Enter disk namber= "}),
     .report_exists = true},
    {.name = "UsageForAWordThatIsNoDrive",
     .typed = {"1"},
     .words = {"C:"},
     .exit_code = 0,
     .rows = {"usage: morvile.exe - for scaning drive A",
              "       morvile.exe [A..Z]- for scaning drive A..Z, but without simbol \":\"", ""},
     .clears = 0},
};

class MenuChoices : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuChoices, OpenTheReportOrNot) {
    const MenuCase& c = GetParam();
    const Session run(c.typed, c.words);
    EXPECT_EQ(run.exit_code, c.exit_code.value_or(-1)); // -1: no exit code was returned
    EXPECT_EQ(run.failure, c.failure);
    EXPECT_EQ(run.rows(), c.rows);
    EXPECT_EQ(run.report.exists, c.report_exists);
    EXPECT_EQ(run.report.closes, c.report_closes);
    EXPECT_EQ(run.bay.opened, c.drives_opened);
    EXPECT_EQ(run.screen.clears, c.clears);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, MenuChoices, ::testing::ValuesIn(menu_cases),
                         [](const ::testing::TestParamInfo<MenuCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

TEST(Catalogue, EveryDiskNumberScansTheDriveAfresh) {
    const Session run({"1", "3", "3", "4", "0"});
    EXPECT_EQ(run.bay.opened, 3);
    EXPECT_EQ(run.volume->directory_reads, 3);
}

} // namespace
} // namespace morvile::testing
