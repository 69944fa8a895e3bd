// However the run ends, the terminal is left in its own colour, and nothing half reaches it:
// the real program on a pseudo-terminal that the test blocks by not reading it.
#include "tests/support/fault_support.hpp"
#include "tests/support/process.hpp"
#include "tests/support/pty_program.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;

// Directory lines are green and file lines normal, one after the other, so a cut may find the
// terminal in either colour.
constexpr int directories = 400;
// More disk numbers than the run gets through before the signal.
constexpr int disk_numbers = 200;
const std::string reset = "\x1b[39m";
const std::string break_end = "Runtime error 255 at break.\r\n" + reset;

// Takes a colour change off the end of `text`, if one stands there.
void drop_colour_change(std::string_view& text) {
    if (text.size() >= reset.size() && text[text.size() - reset.size()] == '\x1b')
        text.remove_suffix(reset.size());
}

struct EndCase {
    const char* name;
    int signal; // 0: the run ends by itself
    const char* input;
    int exit_code;
    std::string tail;         // the last bytes the terminal gets
    const char* closing_text; // the start of the last text line
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

const EndCase end_cases[] = {
    {"NormalEnd", 0, "1\n5\n0\n", 0, "Thank for your co-operation!\r\n" + reset, "Thank for"},
    {"Failure", 0, "1\n5\nx\n", 106, "Runtime error 106 at number read.\r\n" + reset,
     "Runtime error"},
    {"Sigint", SIGINT, nullptr, 255, break_end, "Runtime error"},
    {"Sigterm", SIGTERM, nullptr, 255, break_end, "Runtime error"},
    {"Sighup", SIGHUP, nullptr, 255, break_end, "Runtime error"},
    {"Sigquit", SIGQUIT, nullptr, 255, break_end, "Runtime error"},
};

class TerminalEnd : public ::testing::TestWithParam<EndCase> {
protected:
    static void SetUpTestSuite() {
        drive_ = std::make_unique<SuiteDrive>();
        for (int d = 0; d < directories; ++d)
            drive_->box().write_file("drive/D" + std::to_string(d) + "/F.TXT", "1");
    }
    static void TearDownTestSuite() { drive_.reset(); }

    static inline std::unique_ptr<SuiteDrive> drive_;
};

TEST_P(TerminalEnd, LeavesTheTerminalResetWithNothingHalf) {
    const auto& c = GetParam();
    ProgramSandbox box;
    PtyProgram program(box, {"d"}, drive_->env());
    if (c.signal == 0) {
        program.type(c.input);
        program.end_input();
    } else {
        // The input stays open and nobody reads the terminal: the program fills it and waits.
        program.type(repeated_disk_answers(5, disk_numbers));
        ASSERT_TRUE(wait_for_report_start(box, 10s));
        ASSERT_TRUE(wait_until_waiting_to_write(program.pid(), 1, 10s));
        program.signal(c.signal);
    }
    const auto result = program.wait(10s);
    const std::string& screen = result.screen;
    const auto tail_of = [&](std::size_t n) {
        return screen.substr(screen.size() > n ? screen.size() - n : 0);
    };

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, c.exit_code) << tail_of(300);
    EXPECT_TRUE(screen.ends_with(c.tail)) << tail_of(300);
    const auto broken_utf8 = first_broken_utf8(screen);
    EXPECT_EQ(broken_utf8, std::string::npos) << tail_of(screen.size() - broken_utf8 + 40);
    const auto broken_escape = first_broken_escape(screen);
    EXPECT_EQ(broken_escape, std::string::npos) << tail_of(screen.size() - broken_escape + 40);
    // The closing text itself is in the terminal's own colour.
    const auto closing = screen.rfind(c.closing_text);
    ASSERT_NE(closing, std::string::npos) << tail_of(300);
    EXPECT_EQ(foreground_after(std::string_view(screen).substr(0, closing)), "39") << tail_of(300);
    if (c.signal == 0)
        return;

    // "^C" on a line of its own, and before it the output cut between two whole lines; each
    // may come with a colour change of its own.
    std::string_view before = screen;
    before.remove_suffix(c.tail.size());
    drop_colour_change(before);
    ASSERT_TRUE(before.ends_with("^C\r\n")) << tail_of(300);
    before.remove_suffix(4);
    drop_colour_change(before);
    EXPECT_TRUE(before.ends_with("\r\n")) << tail_of(300);
    std::size_t headers = 0;
    for (auto at = screen.find("disk#5-"); at != std::string::npos;
         at = screen.find("disk#5-", at + 1))
        ++headers;
    EXPECT_LT(headers, static_cast<std::size_t>(disk_numbers)) << "the signal came too late";
    const std::string report = box.report();
    ASSERT_FALSE(report.empty());
    EXPECT_TRUE(report.ends_with("\r\n")) << "the report ends in a cut line";
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalEnd, ::testing::ValuesIn(end_cases),
                         [](const ::testing::TestParamInfo<EndCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

struct TypedBreak {
    const char* name;
    const char* key;  // as the terminal gets it: Ctrl-\ or Ctrl-C
    bool at_prompt;   // typed at the disk prompt, or in a scan that a slow terminal holds up
    const char* mark; // what the screen shows for the key, before the line end
    const char* not_shown;
    // Typed only once the terminal echoes, so the terminal's own echo is the mark; else typed
    // as soon as the prompt shows, which may be before the echo goes on.
    bool when_echoing;
};

void PrintTo(const TypedBreak& c, std::ostream* out) {
    *out << c.name;
}

// Typed in a scan, neither key is echoed by the terminal, which could only put the echo where
// the output stands, inside a character or an escape sequence: the program writes "^C" after
// whole lines. At a prompt the terminal's echo is the mark, and no "^C" stands beside its "^\".
const TypedBreak typed_breaks[] = {
    {"CtrlCInAScan", "\x03", false, "^C", "^\\", false},
    {"CtrlBackslashInAScan", "\x1c", false, "^C", "^\\", false},
    {"CtrlCAtThePrompt", "\x03", true, "^C", "^\\", false},
    {"CtrlBackslashAtThePrompt", "\x1c", true, "^\\", "^C", true},
};

class TypedBreakEnd : public ::testing::TestWithParam<TypedBreak> {
protected:
    static void SetUpTestSuite() {
        drive_ = std::make_unique<SuiteDrive>();
        drive_->add_folders(typed_directories, files_each, "FILE");
    }
    static void TearDownTestSuite() { drive_.reset(); }

    // Some 300 KB of tree: a terminal read slowly holds up the scan of one disk for seconds.
    static constexpr int typed_directories = 500;
    static constexpr int files_each = 20;
    static inline std::unique_ptr<SuiteDrive> drive_;
};

// The key typed at a terminal that reads slowly (as over ssh): the terminal keeps what it was
// sent and gets nothing half, one mark of the key and a line end, and the typed-ahead lines
// are thrown away as the key would have done.
TEST_P(TypedBreakEnd, NothingHalfAndOneMark) {
    const auto& c = GetParam();
    // A slow terminal: 256 bytes every 2 ms.
    constexpr std::size_t piece = 256;
    constexpr auto interval = 2ms;
    const int tries = c.at_prompt ? 1 : 6;
    for (int attempt = 0; attempt < tries; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        ProgramSandbox box;
        TypingTerminal term(box, {"d"}, drive_->env());
        ASSERT_TRUE(term.wait_for_screen("Select? ", 10s));
        term.type("1\n");
        ASSERT_TRUE(term.wait_for_screen("namber= ", 10s));
        term.type("5\n");
        if (c.at_prompt) {
            ASSERT_TRUE(term.wait_for_screen("bytes free", 20s));
            ASSERT_TRUE(term.wait_for_screen("bytes free\r\n\x1b[94m  Enter disk namber= ", 5s));
            if (c.when_echoing) {
                ASSERT_TRUE(term.wait_for_echo(5s));
            }
        } else {
            term.read_slowly(piece, interval, std::chrono::milliseconds(100 + 60 * attempt));
            term.type("5\n5\n");
        }
        term.type(c.key);
        const auto result = term.wait_reading_slowly(piece, interval, 30s);
        const std::string& screen = result.screen;
        const auto tail = screen.substr(screen.size() > 300 ? screen.size() - 300 : 0);

        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 255) << tail;
        EXPECT_TRUE(screen.ends_with(break_end)) << tail;
        EXPECT_EQ(screen.find("bytes free"),
                  c.at_prompt ? screen.find("bytes free") : std::string::npos)
            << "the scan ended before the key";
        const auto broken_utf8 = first_broken_utf8(screen);
        EXPECT_EQ(broken_utf8, std::string::npos)
            << screen.substr(broken_utf8 - std::min<std::size_t>(broken_utf8, 60), 100);
        const auto broken_escape = first_broken_escape(screen);
        EXPECT_EQ(broken_escape, std::string::npos)
            << screen.substr(broken_escape - std::min<std::size_t>(broken_escape, 60), 100);
        EXPECT_EQ(screen.find(c.not_shown), std::string::npos) << tail;
        const auto mark = screen.find(c.mark);
        ASSERT_NE(mark, std::string::npos) << tail;
        EXPECT_EQ(screen.find(c.mark, mark + 1), std::string::npos) << tail;
        std::string_view before = std::string_view(screen).substr(0, mark);
        if (c.at_prompt) {
            EXPECT_TRUE(before.ends_with("namber= ")) << tail;
        } else {
            drop_colour_change(before);
            EXPECT_TRUE(before.ends_with("\r\n")) << tail;
        }
        EXPECT_EQ(std::string_view(screen).substr(mark + std::strlen(c.mark), 2), "\r\n") << tail;
        EXPECT_EQ(term.typed_unread(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, TypedBreakEnd, ::testing::ValuesIn(typed_breaks),
                         [](const ::testing::TestParamInfo<TypedBreak>& case_info) {
                             return std::string(case_info.param.name);
                         });

} // namespace
} // namespace morvile::testing
