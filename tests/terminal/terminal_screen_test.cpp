// The screen cut short by an interrupt while nobody reads it: what was written ends between
// whole lines, or between whole characters and escape sequences in a line too long for one
// piece; the text after the cut starts from the colour really shown, and the last bytes reset
// the colour.
#include "terminal/terminal_screen.hpp"

#include "dos/failure.hpp"
#include "tests/support/failure_text.hpp"
#include "tests/support/pty_program.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace morvile {
namespace {

using testing::first_broken_escape;
using testing::first_broken_utf8;
using testing::foreground_after;

using Script = std::function<void(TerminalScreen&)>;

// What the screen writes uncut: the same script on a file, which takes every write at once.
std::string uncut(const Script& script) {
    const int fd = ::memfd_create("screen", MFD_CLOEXEC);
    {
        TerminalScreen screen(fd, true);
        script(screen);
        screen.flush();
    }
    std::string out(static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)), '\0');
    EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    ::close(fd);
    return out;
}

struct CutRun {
    bool interrupted = false;
    std::string out; // every byte the screen got, the way out included
};

// The script on a pipe of one page that nobody reads until an interrupt has come; then the
// run ends as the program ends it after Ctrl-C, and the pipe is read to its end.
CutRun cut(const Script& script) {
    int screen_pipe[2];
    int break_pipe[2];
    EXPECT_EQ(::pipe2(screen_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(break_pipe, O_CLOEXEC), 0);
    ::fcntl(screen_pipe[1], F_SETPIPE_SZ, 4096);
    CutRun run;
    {
        TerminalScreen screen(screen_pipe[1], true, break_pipe[0]);
        // The interrupt comes once the pipe holds the first piece and the screen waits for room.
        std::thread interrupt([&] {
            int held = 0;
            for (int waited = 0; waited < 5000 && held == 0; waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ::ioctl(screen_pipe[0], FIONREAD, &held);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(::write(break_pipe[1], "!", 1), 1);
        });
        run.interrupted = testing::expect_failure(
            [&] {
                script(screen);
                screen.flush();
            },
            code::ctrl_break, place::ctrl_break);
        interrupt.join();
        std::thread reader([&] {
            char chunk[65536];
            ssize_t n = 0;
            while ((n = ::read(screen_pipe[0], chunk, sizeof chunk)) > 0)
                run.out.append(chunk, static_cast<std::size_t>(n));
        });
        screen.write("^C");
        screen.line_end();
        screen.set_colour(colour::light_grey);
        screen.write("Runtime error 255 at break.");
        screen.line_end();
        screen.finish();
        ::close(screen_pipe[1]);
        reader.join();
    }
    for (const int fd : {screen_pipe[0], break_pipe[0], break_pipe[1]})
        ::close(fd);
    return run;
}

constexpr std::string_view ending = "Runtime error 255 at break.\n\x1b[39m";

// Checks what every cut run must show, and gives the part written before "^C".
std::string written_before_the_cut(const CutRun& run, const std::string& whole) {
    EXPECT_TRUE(run.interrupted);
    EXPECT_TRUE(run.out.ends_with(ending)) << run.out.substr(run.out.size() - 80);
    EXPECT_EQ(first_broken_utf8(run.out), std::string::npos);
    EXPECT_EQ(first_broken_escape(run.out), std::string::npos);
    const auto closing = run.out.rfind("Runtime error");
    EXPECT_EQ(foreground_after(std::string_view(run.out).substr(0, closing)), "39")
        << "the text after the cut is shown in the colour of dropped output";
    const auto caret = run.out.rfind("^C\n");
    EXPECT_NE(caret, std::string::npos);
    std::string before = run.out.substr(0, caret);
    // The "^C" may bring its own colour change.
    if (before.size() >= 5 && before[before.size() - 5] == '\x1b')
        before.resize(before.size() - 5);
    EXPECT_LT(before.size(), whole.size()) << "nothing was cut";
    EXPECT_EQ(before, whole.substr(0, before.size())) << "what was written is not the start";
    return before;
}

// Green directory lines (with box-drawing glyphs, three bytes each in UTF-8) far beyond what
// the pipe holds, then normal text: the cut leaves the screen green while the buffer ends in
// the normal colour.
TEST(TerminalScreenCut, EndsBetweenWholeLinesAndResetsTheColourShown) {
    const Script script = [](TerminalScreen& screen) {
        for (int i = 0; i < 1000; ++i) {
            screen.set_colour(colour::light_green);
            screen.write("\xC3\xC4SUB" + std::to_string(i) + "\\");
            screen.line_end();
        }
        screen.set_colour(colour::light_grey);
        screen.write("\xC0\xC4LAST.TXT");
        screen.line_end();
    };
    const std::string whole = uncut(script);
    const auto run = cut(script);
    const std::string before = written_before_the_cut(run, whole);
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(before.ends_with("\n")) << "a line was cut: " << before.substr(before.size() - 20);
    EXPECT_EQ(foreground_after(before), "92");
}

// One line far longer than a piece, with colour changes all along it: the cut falls between
// two characters or escape sequences.
TEST(TerminalScreenCut, ALongLineIsCutBetweenCharactersAndEscapes) {
    const Script script = [](TerminalScreen& screen) {
        for (int i = 0; i < 3000; ++i) {
            screen.set_colour(i % 2 == 0 ? colour::light_green : colour::light_magenta);
            screen.write(i % 3 == 0 ? "\xC4\xB3\xC4" : "\xC4x");
        }
        screen.line_end();
    };
    const std::string whole = uncut(script);
    const auto run = cut(script);
    const std::string before = written_before_the_cut(run, whole);
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(first_broken_utf8(before), std::string::npos);
    EXPECT_EQ(first_broken_escape(before), std::string::npos);
}

// Without colour not one escape sequence is written, the way out included.
TEST(TerminalScreenCut, WithoutColourNoEscapeAtAll) {
    int screen_pipe[2];
    ASSERT_EQ(::pipe2(screen_pipe, O_CLOEXEC), 0);
    {
        TerminalScreen screen(screen_pipe[1], false);
        screen.clear();
        screen.set_colour(colour::light_green);
        screen.write("\xC3\xC4SUB\\");
        screen.line_end();
        screen.finish();
    }
    ::close(screen_pipe[1]);
    char out[256];
    const ssize_t n = ::read(screen_pipe[0], out, sizeof out);
    ::close(screen_pipe[0]);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), "\u251C\u2500SUB\\\n");
}

} // namespace
} // namespace morvile
