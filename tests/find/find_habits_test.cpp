// The command lines that users of other search tools type, against a report the real
// catalogue wrote of a real folder: a folder cut at 500 entries, a file below the fourth level,
// names with and without an extension, and one that begins with "-".
#include "tests/find/find_runner.hpp"
#include "tests/support/bash_runner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvile::testing {
namespace {

namespace fs = std::filesystem;

class FindHabits : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 1; i <= 501; ++i)
            box.write_file("drive/BIN/F" + std::to_string(i) + ".TXT", "");
        box.write_file("drive/A/B/C/D/HELLO.C", "hello");
        box.write_file("drive/README", "x\n");
        box.write_file("drive/GAMES.ZIP", "zipzip");
        box.write_file("drive/-DASH.TXT", "-");
        box.write_file("drive/DOOM/DOOM.EXE", "ab");
        box.write_file("drive/DOOM/DOOM1.WAD", "wad");
        catalogue("off");
    }

    // The report alone, or with the index beside it.
    void catalogue(const std::string& index) {
        const RunResult made = box.run(
            {}, "1\n1\n0\n",
            {{"MORVILE_DRIVE_A", (box.root() / "drive").string()}, {"MORVILE_INDEX", index}});
        ASSERT_EQ(made.exit_code, 0) << made.screen;
    }

    FindResult find(const std::vector<std::string>& args) { return run_find(box, args); }

    ProgramSandbox box;
};

const std::string hidden_note =
    "morvile-find: nothing found, but where no index covers them the reports did not look into "
    "1 folder ([DIR]) and show only the first 500 entries of 1 folder, where a match may lie\n";

TEST_F(FindHabits, AnswerEachCommandLineExactly) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {{"readme"}, "    1  a:\\README  2\n", "", 0},
        {{"-i", "README"}, "    1  a:\\README  2\n", "", 0},
        {{"--ignore-case", "-b", "readme"}, "    1  a:\\README  2\n", "", 0},
        // What the report cannot show is said, where nothing is found.
        {{"hello.c"}, "", hidden_note, 1},
        {{"-f", "*"},
         "    1  a:\\README  2\n",
         "morvile-find: a wildcard without a dot takes only names without an extension, as in "
         "MS-DOS: with '.*' after it (as '*.*') it takes 505, not 1\n",
         0},
        {{"-f", "*.*", "-c"}, "505\n", "", 0},
        // Filters alone list what they let through.
        {{"-cf"}, "505\n", "", 0},
        {{"--min-size", "3"}, "    1  a:\\GAMES.ZIP  6\n    1  a:\\DOOM\\DOOM1.WAD  3\n", "", 0},
        {{"-f", "--min-size", "4", "--max-size", "5"}, "", hidden_note, 1},
        {{"-Dc", "--disk", "1", "-l", "2"}, "2\n", "", 0},
        // -p: "/" for "\", found anywhere with and without wildcards.
        {{"-p", "doom/doom1"}, "    1  a:\\DOOM\\DOOM1.WAD  3\n", "", 0},
        {{"-p", "DOOM\\*.wad"}, "    1  a:\\DOOM\\DOOM1.WAD  3\n", "", 0},
        {{"--path", "a:/doom/*.w?d"}, "    1  a:\\DOOM\\DOOM1.WAD  3\n", "", 0},
        {{"-pc", "a/b/c"}, "2\n", "", 0},
        {{"-p", "-b", "doom/doom1"}, "", hidden_note, 1},
        // Regular expressions, on the name or the path.
        {{"-r", "^doom[0-9]\\.wad$"}, "    1  a:\\DOOM\\DOOM1.WAD  3\n", "", 0},
        {{"-rc", "^f[0-9]{3}\\.txt$"}, "401\n", "", 0},
        {{"-rpc", "^a:/doom/"}, "2\n", "", 0},
        {{"--regex", "-c", "--pattern", "zip$", "-e", "^readme"}, "2\n", "", 0},
        {{"-r", "a("}, "", "morvile-find: not a regular expression: 'a(': missing ): a(\n", 2},
        // -e takes a pattern that begins with "-"; -- ends the options.
        {{"-e", "-dash"}, "    1  a:\\-DASH.TXT  1\n", "", 0},
        {{"--", "-dash"}, "    1  a:\\-DASH.TXT  1\n", "", 0},
        {{"-0", "readme"}, std::string("    1  a:\\README  2\0", 20), "", 0},
        {{"--null", "-c", "readme"}, std::string("1\0", 2), "", 0},
        {{"-l", "1", "-p", "a:/doom"}, "    1  a:\\DOOM  <DIR>\n", "", 0},
        {{"--limit=1", "-c", "-f", "doom"}, "1\n", "", 0},
        {{"-l", "x", "doom"},
         "",
         "morvile-find: --limit takes a number of answers (0 for no limit): not 'x'\n"
         "morvile-find: try 'morvile-find --help'\n",
         2},
        {{"-fz", "doom"},
         "",
         "morvile-find: unknown option -z in -fz\nmorvile-find: try 'morvile-find --help'\n",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const FindResult found = find(c.args);
        EXPECT_EQ(found.out, c.out);
        EXPECT_EQ(found.err, c.err);
        EXPECT_EQ(found.exit_code, c.status);
    }
}

// The index the catalogue writes beside the report holds what the report leaves out: the file
// below the fourth level and the 501st of the folder are found, and nothing is said missing.
TEST_F(FindHabits, FindWhatTheReportLeavesOutInTheIndexBesideIt) {
    catalogue("");
    ASSERT_TRUE(fs::exists(box.program_dir() / "my-disks.idx"));
    const FindResult hello = find({"hello.c"});
    EXPECT_EQ(hello.exit_code, 0);
    EXPECT_EQ(hello.out, "    1  a:\\A\\B\\C\\D\\HELLO.C  5  [not in report]\n");
    EXPECT_EQ(hello.err, "");
    EXPECT_EQ(find({"-cf", "f*.txt"}).out, "501\n");
    // Every entry of the folder, the report's 511 and the two it leaves out.
    EXPECT_EQ(find({"-c"}).out, "513\n");
    const FindResult json = find({"--json"});
    std::size_t left_out = 0;
    for (std::size_t at = json.out.find("\"in_report\":false"); at != std::string::npos;
         at = json.out.find("\"in_report\":false", at + 1))
        ++left_out;
    EXPECT_EQ(left_out, 2u);
    EXPECT_EQ(find({"-cp", "bin/"}).out, "501\n");
    const FindResult none = find({"nothing.at.all"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "");
}

TEST_F(FindHabits, ReadsAReportOnStandardInput) {
    const RunResult piped = run_bash(box, "\"$1\" -d - -d \"$2\" readme < \"$2\"",
                                     {find_program(box).string(), box.report_path().string()});
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.screen, "    1  a:\\README  2\n    1  a:\\README  2\n");
    const FindResult json = find({"-d", "-", "--json", "readme"});
    EXPECT_EQ(json.exit_code, 1) << "standard input is /dev/null here";
}

// The duplicates and the page read the reports twice: a pipe on standard input is kept for it.
TEST_F(FindHabits, ReadsStandardInputTwiceWhereAnAnswerReadsTheReportsTwice) {
    const std::string script =
        "sed 's/disk#1-/disk#2-/' \"$2\" > \"$2.two\"\n"
        "\"$1\" -d \"$2\" -d \"$2.two\" --duplicates > \"$2.files\"\n"
        "\"$1\" -d \"$2\" -d - --duplicates < \"$2.two\" | cmp - \"$2.files\"\n"
        "\"$1\" -d \"$2\" -d - --html < \"$2.two\" | grep -c '\"duplicates\":\"[0-9a-z]'\n";
    const RunResult run =
        run_bash(box, script, {find_program(box).string(), box.report_path().string()});
    EXPECT_EQ(run.exit_code, 0) << run.screen;
    EXPECT_EQ(run.screen, "1\n");
    const std::string groups = read_bytes(box.report_path().string() + ".files");
    EXPECT_NE(groups.find("DOOM.EXE  2 bytes, on 2 disks"), std::string::npos) << groups;
}

TEST_F(FindHabits, GivesItsVersion) {
    const FindResult version = find({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(version.out.starts_with("morvile-find ")) << version.out;
    EXPECT_TRUE(version.out.ends_with("\n"));
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);
}

// A file that is no report, with no line end for hundreds of megabytes, or a device that never
// ends, costs no more memory than a report: under a limit of 64 MiB of address space each is
// read, and what the real report beside it holds is found.
TEST_F(FindHabits, ReadsEndlessAndLineLessFilesInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers reserve more address space than any limit would leave.
    const std::string limit = "";
#else
    const std::string limit = "ulimit -v 65536 || exit 99\n";
#endif
    const std::string script = limit +
                               "head -c 536870912 /dev/zero | tr '\\0' x | \"$1\" -d - -d \"$2\" "
                               "readme || exit $?\n"
                               "\"$1\" -d /dev/zero -d \"$2\" readme\n";
    const RunResult run =
        run_bash(box, script, {find_program(box).string(), box.report_path().string()}, {},
                 std::chrono::seconds(120));
    if (run.exit_code == 99)
        GTEST_SKIP() << "no address-space limit here";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.screen, "    1  a:\\README  2\n    1  a:\\README  2\n");
}

} // namespace
} // namespace morvile::testing
