// The command line, the target root and the catalogue screens.
#include "run/catalogue.hpp"
#include "run/target_root.hpp"

#include "dos/failure.hpp"
#include "tests/support/fakes.hpp"

#include <gtest/gtest.h>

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
        try {
            exit_code = run_program(console, words, "Z:\\UTIL\\MORVILE");
        } catch (const Failure& f) {
            failure = f.code;
        }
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

TEST(Catalogue, MenuChoicesOpenTheReportOrNot) {
    const Session quit({"65536"});
    EXPECT_EQ(quit.exit_code, 0);
    EXPECT_FALSE(quit.report.exists);
    EXPECT_EQ(quit.rows()[7], "Select? Thank for your co-operation!");

    const Session missing({"2"});
    EXPECT_EQ(missing.failure, code::file_not_found);
    EXPECT_EQ(missing.rows().back(), "Select? ");

    const Session other_then_quit({"7", "0"});
    EXPECT_EQ(other_then_quit.exit_code, 0);
    EXPECT_FALSE(other_then_quit.report.exists);
    EXPECT_EQ(other_then_quit.report.closes, 0);
    // Nothing is written after another choice: the disk prompt follows the menu prompt at once
    // (a terminal's echo of the Enter key would put it on the next row).
    EXPECT_EQ(other_then_quit.rows()[7],
              "Select?   Enter disk namber= Thank for your co-operation!");

    const Session other_then_disk({"7", "5"});
    EXPECT_EQ(other_then_disk.failure, code::file_not_open);
    EXPECT_EQ(other_then_disk.rows()[7],
              "Select?   Enter disk namber= ----------disk#5-----------");
    EXPECT_EQ(other_then_disk.bay.opened, 0);

    const Session bad({"1", "12a"});
    EXPECT_EQ(bad.failure, code::bad_number);

    const Session usage({"1"}, {"C:"});
    EXPECT_EQ(usage.exit_code, 0);
    EXPECT_EQ(usage.screen.clears, 0);
    EXPECT_EQ(
        usage.rows(),
        (std::vector<std::string>{
            "usage: morvile.exe - for scaning drive A",
            "       morvile.exe [A..Z]- for scaning drive A..Z, but without simbol \":\"", ""}));
}

TEST(Catalogue, EveryDiskNumberScansTheDriveAfresh) {
    const Session run({"1", "3", "3", "4", "0"});
    EXPECT_EQ(run.bay.opened, 3);
    EXPECT_EQ(run.volume->directory_reads, 3);
}

} // namespace
} // namespace morvile::testing
