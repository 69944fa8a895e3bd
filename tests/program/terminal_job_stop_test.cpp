// Ctrl-Z and `fg`: stopped, the program leaves the terminal in the user's modes; continued, it
// keeps its output and its echo as before, whatever the shell did to the modes meanwhile.
#include "tests/support/fault_support.hpp"
#include "tests/support/pty_program.hpp"

#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;

// Runs the program as the foreground job of an interactive shell; when the job stops, the shell
// waits for a line, puts modes of its own in force (echo on, output thrown away by a break) as
// the user's shell may, and brings the job back with `fg`.
constexpr const char* job_script = "exec 2>/dev/null\n"
                                   "\"$0\" \"$@\"\n"
                                   "echo \"[stopped $?]\"\n"
                                   "read -r line\n"
                                   "stty echo -noflsh\n"
                                   "fg >/dev/null\n"
                                   "status=$?\n"
                                   "echo \"[ended $status]\"\n"
                                   "exit $status\n";

// bash puts its own modes back when a job stops; dash leaves the terminal as the job left it.
const std::vector<std::vector<std::string>> job_shells = {
    {"/bin/bash", "--norc", "--noprofile", "-i", "-c", job_script},
    {"/bin/dash", "-i", "-c", job_script},
};

constexpr unsigned long kept_output = NOFLSH;
constexpr unsigned long echo = ECHO;

// Polls the terminal's modes until `bits` are as `wanted`, reading nothing.
bool wait_for_modes(const TypingTerminal& term, unsigned long bits, unsigned long wanted,
                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((term.local_modes() & bits) != wanted) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class JobStop : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    static void SetUpTestSuite() {
        drive_ = std::make_unique<SuiteDrive>();
        // Some 300 KB of tree: a terminal that is not read holds up the scan.
        drive_->add_folders(500, 20, "FILE");
    }
    static void TearDownTestSuite() { drive_.reset(); }

    static inline std::unique_ptr<SuiteDrive> drive_;
};

TEST_P(JobStop, AtThePromptTheTerminalEchoesWhileStoppedAndKeepsItsOutputAfter) {
    ProgramSandbox box;
    TypingTerminal term(box, {"d"}, drive_->env(), GetParam());
    ASSERT_TRUE(term.wait_for_screen("Select? ", 10s));
    term.type("1\n");
    ASSERT_TRUE(term.wait_for_screen("namber= ", 10s));
    ASSERT_TRUE(term.wait_for_echo(5s));
    ASSERT_NE(term.local_modes() & kept_output, 0u);

    term.type("\x1a");
    ASSERT_TRUE(term.wait_for_screen("[stopped 148]", 10s)) << term.screen();
    EXPECT_EQ(term.local_modes() & (kept_output | echo), echo) << "stopped in the program's modes";
    term.type("\n");
    EXPECT_TRUE(wait_for_modes(term, kept_output | echo, kept_output | echo, 5s))
        << "continued without the program's modes";

    term.type("0\n");
    const auto result = term.wait_reading_slowly(65536, 1ms, 20s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.screen;
    EXPECT_NE(result.screen.find("Thank for your co-operation!"), std::string::npos);
    EXPECT_NE(result.screen.find("[ended 0]"), std::string::npos) << result.screen;
    EXPECT_EQ(term.local_modes() & (kept_output | echo), echo);
}

TEST_P(JobStop, InAScanTheTerminalEchoesWhileStoppedAndTheScanGoesOnInTheProgramsModes) {
    ProgramSandbox box;
    TypingTerminal term(box, {"d"}, drive_->env(), GetParam());
    ASSERT_TRUE(term.wait_for_screen("Select? ", 10s));
    term.type("1\n");
    ASSERT_TRUE(term.wait_for_screen("namber= ", 10s));
    term.type("5\n");
    // Nobody reads the screen: the scan is held up, writing with the echo off.
    ASSERT_TRUE(wait_for_modes(term, echo, 0, 5s));
    term.read_slowly(256, 2ms, 100ms);

    term.type("\x1a");
    ASSERT_TRUE(term.wait_for_screen("[stopped 148]", 10s));
    EXPECT_EQ(term.screen().find("bytes free"), std::string::npos) << "the scan ended first";
    EXPECT_EQ(term.local_modes() & (kept_output | echo), echo) << "stopped in the program's modes";
    term.type("\n");
    // The screen is left unread again, so the scan is still under way when the modes are read.
    EXPECT_TRUE(wait_for_modes(term, kept_output | echo, kept_output, 5s))
        << "continued without the program's modes";

    ASSERT_TRUE(term.wait_for_screen("bytes free", 20s));
    ASSERT_TRUE(term.wait_for_screen("namber= ", 5s));
    term.type("0\n");
    const auto result = term.wait_reading_slowly(65536, 1ms, 20s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.screen.substr(result.screen.size() - 300);
    EXPECT_NE(result.screen.find("[ended 0]"), std::string::npos);
    EXPECT_EQ(first_broken_utf8(result.screen), std::string::npos);
    EXPECT_EQ(first_broken_escape(result.screen), std::string::npos);
    EXPECT_EQ(term.local_modes() & (kept_output | echo), echo);
    const std::string report = box.report();
    EXPECT_TRUE(report.ends_with(" bytes free\r\n")) << report.substr(report.size() - 200);
}

INSTANTIATE_TEST_SUITE_P(Shells, JobStop, ::testing::ValuesIn(job_shells),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& shell) {
                             return shell.param[0].substr(shell.param[0].rfind('/') + 1);
                         });

} // namespace
} // namespace morvile::testing
