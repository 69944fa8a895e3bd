// The command line of the real program: what it accepts, what it turns away, and the target
// line the report then carries. Drive letters that name nothing keep every scan fixed.
#include "tests/support/program_runner.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace morvile::testing {
namespace {

const std::string usage = "usage: morvile.exe - for scaning drive A\n"
                          "       morvile.exe [A..Z]- for scaning drive A..Z, but without simbol "
                          "\":\"\n";

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

const UsageCase usage_cases[] = {
    {"LetterAndColon", {"C:"}},
    {"TwoLetters", {"CD"}},
    {"Digit", {"1"}},
    {"Star", {"*"}},
    {"DotDot", {".."}},
    {"Backslash", {"\\"}},
    {"DotDotThenLetter", {"..", "D"}},
    {"AtSign", {"@"}},
    {"Bracket", {"["}},
    {"Backquote", {"`"}},
    {"Brace", {"{"}},
    {"Latin1Letter", {"\xE9"}},
    {"Utf8Letter", {"\xC3\xA9"}},
};

class UsageLines : public ::testing::TestWithParam<UsageCase> {};

// The usage text alone, no banner and no report, whatever is typed after it.
TEST_P(UsageLines, AreAllThatIsWritten) {
    ProgramSandbox box;
    const auto result = box.run(GetParam().args, "1\n5\n0\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.screen, usage);
    EXPECT_FALSE(box.report_exists());
}

INSTANTIATE_TEST_SUITE_P(Program, UsageLines, ::testing::ValuesIn(usage_cases),
                         [](const ::testing::TestParamInfo<UsageCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

struct TargetCase {
    const char* name;
    std::vector<std::string> args;
    std::string target_line;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const TargetCase& c, std::ostream* out) {
    *out << c.name;
}

const TargetCase target_cases[] = {
    {"NoArgumentIsLowerA", {}, "a:\\"},
    {"UpperCaseKept", {"C"}, "C:\\"},
    {"LowerCaseKept", {"c"}, "c:\\"},
    {"OnlyFirstWordCounts", {"D", "E"}, "D:\\"},
    {"SecondWordNotLooked", {"D", "*"}, "D:\\"},
    // One argument is split at its blanks as MS-DOS splits a command tail: "C D" is the two
    // words C and D, not the one word "C D" that would give the usage text.
    {"OneArgumentOfTwoWordsTakesTheFirst", {"C D"}, "C:\\"},
    {"BlanksAndTabsAroundTheWords", {" \tc \t D "}, "c:\\"},
};

class TargetLine : public ::testing::TestWithParam<TargetCase> {};

// A letter that names no drive is accepted and scanned as a drive without a disk.
TEST_P(TargetLine, NamesTheDriveAsTyped) {
    ProgramSandbox box;
    const auto result = box.run(GetParam().args, "1\n5\n0\n");
    EXPECT_EQ(result.exit_code, 0) << result.screen;
    EXPECT_NE(result.screen.find("\n Starting searching directory of drive A ...\n"),
              std::string::npos);
    EXPECT_NE(result.screen.find("----------disk#5-----------\n This disk is empty\n"
                                 " All files use 0 bytes\n -1 bytes free\n"),
              std::string::npos)
        << result.screen;
    EXPECT_EQ(box.report(), not_ready_section(5, GetParam().target_line));
}

INSTANTIATE_TEST_SUITE_P(Program, TargetLine, ::testing::ValuesIn(target_cases),
                         [](const ::testing::TestParamInfo<TargetCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

// A drive variable that names a path that is not there is a drive without a disk too.
TEST(CommandLine, DriveWithMissingFolderIsEmpty) {
    ProgramSandbox box;
    const auto result =
        box.run({"d"}, "1\n5\n0\n", {{"MORVILE_DRIVE_D", (box.root() / "not-there").string()}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(box.report(), not_ready_section(5, "d:\\"));
}

// Of `morvile "C D"` only C counts: the drive D holds a file, and the report is that of C,
// which names nothing here.
TEST(CommandLine, SecondWordOfASplitArgumentIsIgnored) {
    ProgramSandbox box;
    const auto d = box.make_dir("drive");
    box.write_file("drive/FILE.TXT", "x");
    const auto result = box.run({"C D"}, "1\n5\n0\n", {{"MORVILE_DRIVE_D", d.string()}});
    EXPECT_EQ(result.exit_code, 0) << result.screen;
    EXPECT_EQ(box.report(), not_ready_section(5, "C:\\"));
}

} // namespace
} // namespace morvile::testing
