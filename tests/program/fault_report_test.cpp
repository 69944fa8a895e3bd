// The report and the screen when the host refuses them: a full disk, a report that cannot be
// made or opened, a screen that goes away, and input that ends early. Whatever happens, the
// run ends with its MS-DOS code, and no line already written is lost or left half written.

#include "tests/support/bash_runner.hpp"
#include "tests/support/fault_support.hpp"

#include "dos/failure.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;

// Every report line that can be cut stays shorter than this.
constexpr std::size_t longest_line = 64;

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// A drive whose every section fills about 14 KB of report: the root's 500 visible entries.
std::filesystem::path make_wide_drive(ProgramSandbox& box) {
    const auto drive = box.make_dir("drive");
    make_files(drive, 500, "FILE", ".TXT");
    return drive;
}

TEST(ReportOnFullDisk, DevFullEndsTheRunWithDiskFull) {
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    box.write_file("drive/A.TXT", "abc");
    std::filesystem::create_symlink("/dev/full", box.report_path());
    const auto result = box.run({"d"}, "1\n1\n0\n", {{"MORVILE_DRIVE_D", drive.string()}}, {}, 10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, code::disk_full) << result.screen;
    EXPECT_TRUE(ends_with_failure(result.screen, code::disk_full, place::report_write));
    EXPECT_EQ(result.screen.find("Thank for your co-operation!"), std::string::npos);
}

TEST(ReportOnFullDisk, EveryLineBeforeTheFailingOneIsInTheFileWhole) {
    ProgramSandbox box;
    const auto drive = make_wide_drive(box);
    const std::map<std::string, std::string> env = {{"MORVILE_DRIVE_D", drive.string()}};
    const std::string input = "1\n" + repeated("1\n", 6) + "0\n";
    const auto whole_run = box.run({"d"}, input, env, {}, 10s);
    ASSERT_EQ(whole_run.exit_code, 0) << whole_run.screen;
    const std::string whole = without_disk_figures(box.report());
    ASSERT_GT(whole.size(), 80'000u);
    std::filesystem::remove(box.report_path());

    auto small_disk = ScopedMount::tmpfs(box.root() / "small", "64k");
    if (!small_disk)
        GTEST_SKIP() << "this host does not allow mounting a tmpfs";
    const auto target = box.root() / "small" / "my-disks.txt";
    std::filesystem::create_symlink(target, box.report_path());

    const auto result = box.run({"d"}, input, env, {}, 10s);
    EXPECT_EQ(result.exit_code, code::disk_full) << result.screen;
    EXPECT_TRUE(ends_with_failure(result.screen, code::disk_full, place::report_write));
    const std::string kept = read_bytes(target);
    EXPECT_TRUE(kept.ends_with("\r\n"));
    EXPECT_GT(kept.size() + longest_line, std::size_t{64 * 1024})
        << "lines lost before the full disk";
    EXPECT_EQ(without_disk_figures(kept), whole.substr(0, without_disk_figures(kept).size()));
}

struct RefusedReport {
    const char* name;
    int choice;
    bool report_exists;
    int expected_code;
    std::string_view place;
};

constexpr const char* old_report = "----------disk#1-----------\r\nold\r\n";

void expect_refused(const RunResult& result, const RefusedReport& refused) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, refused.expected_code) << result.screen;
    EXPECT_TRUE(ends_with_failure(result.screen, static_cast<std::uint8_t>(refused.expected_code),
                                  refused.place));
    // The message of the choice comes only after the open has worked.
    EXPECT_EQ(result.screen.find("\"my-disks.txt\""), std::string::npos) << result.screen;
}

// Both opens, each with the code the host's refusal maps to.
const RefusedReport refused_opens[] = {
    {"Create", 1, true, code::access_denied, place::report_create},
    {"Append", 2, true, code::access_denied, place::report_append},
};

TEST(ReportRefused, ADirectoryOfTheReportsName) {
    for (const auto& refused : refused_opens) {
        SCOPED_TRACE(refused.name);
        ProgramSandbox box;
        box.write_file("bin/my-disks.txt/KEEP.TXT", "kept");
        const auto result =
            box.run({"."}, std::to_string(refused.choice) + "\n1\n0\n", {}, {}, 10s);
        expect_refused(result, refused);
        EXPECT_EQ(read_bytes(box.report_path() / "KEEP.TXT"), "kept");
    }
}

TEST(ReportRefused, AReadOnlyFileForAnOrdinaryUser) {
    for (const auto& refused : refused_opens) {
        SCOPED_TRACE(refused.name);
        ProgramSandbox box;
        open_sandbox_to_nobody(box);
        box.write_file("bin/my-disks.txt", old_report);
        std::filesystem::permissions(box.report_path(), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
        LiveProgram program(
            box, {.args = {"."}, .env = {}, .screen = LiveScreen::file, .as_nobody = true});
        program.type(std::to_string(refused.choice) + "\n1\n0\n");
        program.end_input();
        expect_refused(program.wait(10s), refused);
        EXPECT_EQ(box.report(), old_report);
    }
}

// A program installed where its user may not write: the run ends as MS-DOS ended it, and one
// line on standard error names the report's host path and the setting that places it elsewhere.
TEST(ReportRefused, AFolderTheUserMayNotWriteIsNamedWithTheSetting) {
    ProgramSandbox box;
    open_sandbox_to_nobody(box);
    std::filesystem::permissions(box.program_dir(), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_exec |
                                                        std::filesystem::perms::others_read |
                                                        std::filesystem::perms::others_exec);
    const auto elsewhere = box.make_dir("reports");
    const std::string as_nobody =
        "printf '1\\n0\\n' | setpriv --reuid=65534 --regid=65534 --clear-groups \"$1\" . "
        "2>\"$2\"";
    const struct {
        std::map<std::string, std::string> env;
        std::string line;
    } cases[] = {
        {{},
         "morvile: the report " + box.report_path().string() +
             " cannot be created: access denied (MORVILE_REPORT_DIR may name a folder of your "
             "own for it)\n"},
        {{{"MORVILE_REPORT_DIR", elsewhere.string()}},
         "morvile: the report " + (elsewhere / "my-disks.txt").string() +
             " cannot be created: access denied (its folder is MORVILE_REPORT_DIR=" +
             elsewhere.string() + ")\n"},
    };
    for (const auto& c : cases) {
        const auto errors = box.scratch_file("errors-");
        const auto result =
            run_bash(box, as_nobody, {box.program().string(), errors.string()}, c.env);
        expect_refused(result, {"Create", 1, false, code::access_denied, place::report_create});
        EXPECT_EQ(read_bytes(errors), c.line);
    }
}

class ReadOnlyFileSystem : public ::testing::TestWithParam<RefusedReport> {};

TEST_P(ReadOnlyFileSystem, RefusesTheReportAndLeavesTheOldOne) {
    const auto& refused = GetParam();
    ProgramSandbox box;
    if (refused.report_exists)
        box.write_file("bin/my-disks.txt", old_report);
    auto read_only = ScopedMount::read_only_bind(box.program_dir());
    if (!read_only)
        GTEST_SKIP() << "this host does not allow a read-only bind mount";
    const auto result = box.run({"."}, std::to_string(refused.choice) + "\n1\n0\n", {}, {}, 10s);
    expect_refused(result, refused);
    if (refused.report_exists)
        EXPECT_EQ(box.report(), old_report);
    else
        EXPECT_FALSE(box.report_exists());
}

INSTANTIATE_TEST_SUITE_P(
    Opens, ReadOnlyFileSystem,
    ::testing::Values(
        RefusedReport{"CreateOverOld", 1, true, code::write_protected, place::report_create},
        RefusedReport{"AppendToOld", 2, true, code::write_protected, place::report_append},
        RefusedReport{"CreateNew", 1, false, code::write_protected, place::report_create},
        // Nothing to append to is found before the file system is asked to write.
        RefusedReport{"AppendToNone", 2, false, code::file_not_found, place::report_append}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ScreenGone, AClosedPipeFromTheStartEndsTheRunWithoutHanging) {
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    LiveProgram program(box, {.args = {"d"},
                              .env = {{"MORVILE_DRIVE_D", drive.string()}},
                              .screen = LiveScreen::closed_pipe,
                              .as_nobody = false});
    // The input stays open: only the failed screen can end this run.
    program.type("1\n1\n");
    const auto result = program.wait(10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.exit_code, 128 + SIGPIPE) << "killed by SIGPIPE, not ended by the program";
}

TEST(ScreenGone, TheReportKeepsEveryLineWrittenBeforeTheScreenWent) {
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    box.write_file("drive/A.TXT", "abc");
    box.write_file("drive/SUB/B.TXT", "abcdef");
    const std::map<std::string, std::string> env = {{"MORVILE_DRIVE_D", drive.string()}};
    ASSERT_EQ(box.run({"d"}, "1\n1\n2\n0\n", env).exit_code, 0);
    const std::string whole = without_disk_figures(box.report());

    LiveProgram program(
        box, {.args = {"d"}, .env = env, .screen = LiveScreen::pipe, .as_nobody = false});
    program.type("1\n1\n");
    ASSERT_TRUE(program.wait_for_screen("bytes free\n  Enter disk namber= ", 10s));
    program.close_screen();
    program.type("2\n");
    const auto result = program.wait(10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.exit_code, 128 + SIGPIPE);
    EXPECT_EQ(without_disk_figures(box.report()), whole);
}

TEST(ReportRefused, APipeOfTheReportsNameCannotHoldTheRun) {
    for (const char* choice : {"1", "2"}) {
        SCOPED_TRACE(choice);
        ProgramSandbox box;
        ASSERT_EQ(::mkfifo(box.report_path().c_str(), 0644), 0);
        const auto result = box.run({"."}, std::string(choice) + "\n1\n0\n", {}, {}, 10s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, code::access_denied);
        EXPECT_TRUE(ends_with_failure(result.screen, code::access_denied,
                                      std::string(choice) == "1" ? place::report_create
                                                                 : place::report_append));
    }
}

TEST(ScreenStalled, AnInterruptEndsTheRunWhileNobodyReadsTheScreen) {
    ProgramSandbox box;
    const auto drive = make_wide_drive(box);
    LiveProgram program(box, {.args = {"d"},
                              .env = {{"MORVILE_DRIVE_D", drive.string()}},
                              .screen = LiveScreen::pipe,
                              .as_nobody = false,
                              .watch_room = true});
    // Far more than a pipe holds, so the program is soon waiting for its screen.
    program.type("1\n" + repeated("1 ", 40) + "\n");
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code missing;
            const auto size = std::filesystem::file_size(box.report_path(), missing);
            return !missing && size > 0;
        },
        10s));
    // The program is stuck writing to the pipe it has filled.
    ASSERT_TRUE(program.wait_for_full_screen(10s));
    program.signal(SIGTERM);
    const auto result = program.wait(5s, false);
    EXPECT_FALSE(result.timed_out) << "the interrupt waited for the screen";
    EXPECT_EQ(result.exit_code, 255);
    const std::string report = box.report();
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
}

TEST(ScreenStalled, ANonBlockingScreenIsWaitedForNotFailed) {
    ProgramSandbox box;
    const auto drive = make_wide_drive(box);
    const std::map<std::string, std::string> env = {{"MORVILE_DRIVE_D", drive.string()}};
    ASSERT_EQ(box.run({"d"}, "1\n1\n1\n1\n1\n1\n0\n", env).exit_code, 0);
    const std::string whole = box.report();

    LiveProgram program(box, {.args = {"d"},
                              .env = env,
                              .screen = LiveScreen::nonblocking_pipe,
                              .as_nobody = false,
                              .watch_room = true});
    program.type("1\n1\n1\n1\n1\n1\n0\n");
    // Nobody reads until the pipe is full, so a write finds no room.
    ASSERT_TRUE(program.wait_for_full_screen(10s));
    const auto result = program.wait(10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.screen.substr(result.screen.size() - 200);
    EXPECT_NE(result.screen.find("Thank for your co-operation!"), std::string::npos);
    EXPECT_EQ(box.report().size(), whole.size());
}

struct EarlyEnd {
    const char* name;
    const char* input;
    bool report_made;
};

class InputEnds : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(InputEnds, AtAnyPromptTheRunEndsNormally) {
    const auto& early = GetParam();
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    box.write_file("drive/A.TXT", "abc");
    const auto result = box.run({"d"}, early.input, {{"MORVILE_DRIVE_D", drive.string()}}, {}, 10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.screen;
    EXPECT_TRUE(result.screen.ends_with("Thank for your co-operation!\n")) << result.screen;
    EXPECT_EQ(box.report_exists(), early.report_made);
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, InputEnds,
    ::testing::Values(EarlyEnd{"Empty", "", false}, EarlyEnd{"BlankLines", "\n\n", false},
                      EarlyEnd{"AfterTheMenu", "1\n", true},
                      EarlyEnd{"AfterTheMenuWithoutLineEnd", "1", true},
                      EarlyEnd{"AfterAScan", "1\n3\n", true},
                      EarlyEnd{"BlankLinesAtTheDiskPrompt", "1\n\n \t\n", true},
                      EarlyEnd{"AfterAnUnknownChoice", "7\n", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(InputEnds, AVeryLongLineIsReadOnce) {
    ProgramSandbox box;
    // 50 MB of blanks before the answer: rescanning the line at every read would take minutes.
    // Under ThreadSanitizer every byte costs some five times as much.
#ifdef MORVILE_TSAN_BUILD
    constexpr auto limit = 30s;
#else
    constexpr auto limit = 5s;
#endif
    const auto result = box.run({"."}, std::string(50'000'000, ' ') + "0\n", {}, {}, limit);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.screen.find("Select? Thank for your co-operation!"), std::string::npos);
}

TEST(InputEnds, AfterTheMenuTheReportIsEmpty) {
    ProgramSandbox box;
    box.write_file("bin/my-disks.txt", old_report);
    ASSERT_EQ(box.run({"."}, "1\n").exit_code, 0);
    EXPECT_EQ(box.report(), "");
}

} // namespace
} // namespace morvile::testing
