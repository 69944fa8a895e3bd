// The catalogue loop driven through a real standard input: menu choices, disk numbers as
// typed, the report file's fate, exit codes. The drive is a letter that names nothing, so every
// scan gives the same few fixed lines and each screen can be compared whole.
#include "tests/support/program_runner.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace morvile::testing {
namespace {

const std::string banner_version = " Morvile v. 2.5 ";
const std::string menu = " Starting searching directory of drive A ...\n"
                         "\n"
                         "  1 - Overwrite this report file\n"
                         "  2 - Add this report file\n"
                         "  0 - Quit\n"
                         "\n"
                         "Select? ";
const std::string made = "Make report file \"my-disks.txt\"\n";
const std::string added = "Report add to file \"my-disks.txt\"\n";
const std::string prompt = "  Enter disk namber= ";
const std::string thanks = "Thank for your co-operation!\n";

// A scan of the drive that is not there, as the screen shows it.
std::string scan(const std::string& number) {
    return disk_header(number) + "\n This disk is empty\n All files use 0 bytes\n -1 bytes free\n";
}

// The same scan as the report holds it: header, target line, the rest in CR LF.
std::string section(const std::string& number) {
    return disk_header(number) + "\r\nq:\\\r\n This disk is empty\r\n All files use 0 bytes\r\n"
                                 " -1 bytes free\r\n";
}

struct LoopCase {
    const char* name;
    std::string input;
    std::optional<std::string> report_before; // nothing: no report file at the start
    std::string screen_after_menu;            // everything behind "Select? "
    int exit_code = 0;                        // not 0: a failure text ends the screen
    std::optional<std::string> report_after;  // nothing: the file must not exist
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string old_text = "old report\r\n";
const std::string long_text = std::string(200, 'y') + "\r\n";

const LoopCase loop_cases[] = {
    {"Overwrite", "1\n5\n0\n", std::nullopt, made + prompt + scan("5") + prompt + thanks, 0,
     section("5")},
    {"OverwriteExisting", "1\n5\n0\n", old_text, made + prompt + scan("5") + prompt + thanks, 0,
     section("5")},
    {"Add", "2\n5\n0\n", old_text, added + prompt + scan("5") + prompt + thanks, 0,
     old_text + section("5")},
    {"Quit", "0\n", std::nullopt, thanks, 0, std::nullopt},
    {"QuitKeepsReport", "0\n", old_text, thanks, 0, old_text},
    {"ChoiceModuloIsQuit", "65536\n", old_text, thanks, 0, old_text},
    {"ChoiceModuloIsOverwrite", "65537\n5\n0\n", old_text,
     made + prompt + scan("5") + prompt + thanks, 0, section("5")},
    {"ChoiceModuloIsAdd", "65538\n5\n0\n", old_text, added + prompt + scan("5") + prompt + thanks,
     0, old_text + section("5")},
    {"DiskModuloIsEnd", "1\n65536\n", std::nullopt, made + prompt + thanks, 0, ""},
    {"MinusOneIs65535", "1\n-1\n0\n", std::nullopt, made + prompt + scan("65535") + prompt + thanks,
     0, section("65535")},
    {"LeadingZeros", "1\n007\n0\n", std::nullopt, made + prompt + scan("7") + prompt + thanks, 0,
     section("7")},
    {"Hexadecimal", "1\n$10\n0\n", std::nullopt, made + prompt + scan("16") + prompt + thanks, 0,
     section("16")},
    {"SameDiskTwice", "1\n5\n5\n0\n", std::nullopt,
     made + prompt + scan("5") + prompt + scan("5") + prompt + thanks, 0,
     section("5") + section("5")},
    {"BadNumber", "1\n12a\n", std::nullopt, made + prompt, 106, ""},
    {"BadNumberAtMenu", "x\n", std::nullopt, "", 106, std::nullopt},
    {"TwoNumbersAtMenu", "1 5\n0\n", std::nullopt, made + prompt + scan("5") + prompt + thanks, 0,
     section("5")},
    {"TwoNumbersAtDiskPrompt", "1\n3 0\n", std::nullopt,
     made + prompt + scan("3") + prompt + thanks, 0, section("3")},
    {"EmptyLinesSkipped", "\n\n1\n\n5\n  \n0\n", std::nullopt,
     made + prompt + scan("5") + prompt + thanks, 0, section("5")},
    {"OtherChoiceThenEnd", "7\n0\n", std::nullopt, prompt + thanks, 0, std::nullopt},
    {"OtherChoiceThenEndKeepsReport", "7\n0\n", old_text, prompt + thanks, 0, old_text},
    {"OtherChoiceThenDisk", "7\n5\n", std::nullopt, prompt + disk_header("5") + "\n", 105,
     std::nullopt},
    {"OtherChoiceThenDiskKeepsReport", "7\n5\n", old_text, prompt + disk_header("5") + "\n", 105,
     old_text},
    {"AddToMissingReport", "2\n5\n0\n", std::nullopt, "", 2, std::nullopt},
    {"EndOfInputAtMenu", "", std::nullopt, thanks, 0, std::nullopt},
    {"EndOfInputAtDiskPrompt", "1\n5\n", std::nullopt, made + prompt + scan("5") + prompt + thanks,
     0, section("5")},
    {"EndOfInputWithoutLineEnd", "1\n5", std::nullopt, made + prompt + scan("5") + prompt + thanks,
     0, section("5")},
    {"OverwriteThenEnd", "1\n0\n", old_text, made + prompt + thanks, 0, ""},
    // Choice 2 cuts an end-of-file mark in the last 128 bytes, and all behind it.
    {"AddCutsMarkAtEnd", "2\n5\n0\n", old_text + "\x1A",
     added + prompt + scan("5") + prompt + thanks, 0, old_text + section("5")},
    {"AddCutsAtFirstMarkInTail", "2\n5\n0\n", old_text + "\x1A" + "junk\x1A" + "more",
     added + prompt + scan("5") + prompt + thanks, 0, old_text + section("5")},
    {"AddCutsMark128FromEnd", "2\n5\n0\n", old_text + "\x1A" + std::string(127, 'x'),
     added + prompt + scan("5") + prompt + thanks, 0, old_text + section("5")},
    {"AddKeepsMark129FromEnd", "2\n5\n0\n", old_text + "\x1A" + std::string(128, 'x'),
     added + prompt + scan("5") + prompt + thanks, 0,
     old_text + "\x1A" + std::string(128, 'x') + section("5")},
    {"AddKeepsEarlyMarkCutsLateOne", "2\n5\n0\n", "\x1A" + long_text + "\x1A" + "tail",
     added + prompt + scan("5") + prompt + thanks, 0, "\x1A" + long_text + section("5")},
};

class RunControl : public ::testing::TestWithParam<LoopCase> {};

TEST_P(RunControl, ScreenExitCodeAndReport) {
    const LoopCase& c = GetParam();
    ProgramSandbox box;
    if (c.report_before)
        box.write_file("bin/my-disks.txt", *c.report_before);

    const auto result = box.run({"q"}, c.input);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.screen;

    const auto banner_end = result.screen.find('\n');
    ASSERT_NE(banner_end, std::string::npos) << result.screen;
    EXPECT_EQ(result.screen.substr(0, banner_version.size()), banner_version);
    const std::string rest = result.screen.substr(banner_end + 1);
    if (c.exit_code == 0) {
        EXPECT_EQ(rest, menu + c.screen_after_menu);
    } else {
        const std::string expected = menu + c.screen_after_menu;
        ASSERT_EQ(rest.substr(0, expected.size()), expected);
        EXPECT_TRUE(
            is_failure_line(rest.substr(expected.size()), static_cast<std::uint8_t>(c.exit_code)));
    }

    if (c.report_after) {
        ASSERT_TRUE(box.report_exists());
        EXPECT_EQ(box.report(), *c.report_after);
    } else {
        EXPECT_FALSE(box.report_exists());
    }
}

INSTANTIATE_TEST_SUITE_P(Program, RunControl, ::testing::ValuesIn(loop_cases),
                         [](const ::testing::TestParamInfo<LoopCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

// A typed line of hundreds of megabytes, of blanks or of one long word, is read as it comes:
// the run does what the same line cut short does, and takes no more memory for it. The
// blanks are NUL bytes (a blank like a space) of a sparse file, so the test costs no disk.
TEST(RunControlLongLine, IsReadAsItComes) {
#ifdef MORVILE_TSAN_BUILD
    // Every byte read costs several times as much under ThreadSanitizer: a line still over
    // twice the memory bound, and more time for it.
    constexpr std::uintmax_t blank_bytes = std::uintmax_t{100} << 20;
    constexpr auto run_limit = std::chrono::seconds(120);
#else
    constexpr std::uintmax_t blank_bytes = std::uintmax_t{300} << 20;
    constexpr auto run_limit = std::chrono::seconds(60);
#endif
    constexpr std::size_t word_bytes = std::size_t{64} << 20;
    // A run of the program with a short line takes a few megabytes.
    constexpr long most_memory_kb = 48 * 1024;
    const struct {
        const char* name;
        std::string before;
        char fill; // '\0': blank_bytes of NUL, else word_bytes of it
        std::string after;
        std::string screen_after_menu;
        int exit_code;
        std::string report;
    } cases[] = {
        {"blanks", "1\n", '\0', " 5 0\n", made + prompt + scan("5") + prompt + thanks, 0,
         section("5")},
        {"a word of digits", "1\n", '7', "\n0\n", made + prompt, 106, ""},
        {"a word past its counted characters", "1\n" + std::string(31, '0') + "5", 'x', " 0\n",
         made + prompt + scan("5") + prompt + thanks, 0, section("5")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSandbox box;
        const auto input = box.scratch_file("long-line-");
        {
            std::ofstream out(input, std::ios::binary);
            out << c.before;
            if (c.fill != '\0') {
                const std::string piece(1 << 20, c.fill);
                for (std::size_t written = 0; written < word_bytes; written += piece.size())
                    out << piece;
            }
        }
        if (c.fill == '\0')
            std::filesystem::resize_file(input, c.before.size() + blank_bytes);
        std::ofstream(input, std::ios::binary | std::ios::app) << c.after;

        const auto result = box.run_with_input_file({"q"}, input, {}, run_limit);
        std::filesystem::remove(input);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_LT(result.peak_memory_kb, most_memory_kb);
        const std::string rest = result.screen.substr(result.screen.find('\n') + 1);
        const std::string expected = menu + c.screen_after_menu;
        ASSERT_EQ(rest.substr(0, expected.size()), expected);
        if (c.exit_code == 0) {
            EXPECT_EQ(rest.size(), expected.size());
        } else {
            EXPECT_TRUE(is_failure_line(rest.substr(expected.size()),
                                        static_cast<std::uint8_t>(c.exit_code)));
        }
        EXPECT_EQ(box.report(), c.report);
    }
}

} // namespace
} // namespace morvile::testing
