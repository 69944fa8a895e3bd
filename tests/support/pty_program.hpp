// The real program with a pseudo-terminal as its screen, read (or left unread) by the test.
#pragma once

#include "tests/support/process.hpp"
#include "tests/support/program_runner.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvile::testing {

// The program's standard output is the slave side of a pseudo-terminal, so it writes colours
// (TERM is xterm unless `env` says otherwise); the test holds the master side and decides when
// to read it, so the screen can be blocked at will. Standard input is a pipe that stays open
// until `end_input`. The terminal is not the program's controlling terminal: every interrupt
// comes from `signal`, and no line discipline echoes or flushes anything of its own.
class PtyProgram : public InteractiveProcess {
public:
    PtyProgram(const ProgramSandbox& box, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env);

    // Waits for the end of the run, reading the terminal all the while; on the deadline the
    // program is killed and `timed_out` set. `screen` holds every byte the terminal received
    // (line ends as the terminal's "\r\n").
    RunResult wait(std::chrono::milliseconds timeout);
};

// The real program in a pseudo-terminal that is its controlling terminal, its keyboard and its
// screen, as in a terminal window: what the test types goes through the line discipline, which
// echoes it and makes Ctrl-C and Ctrl-\ signals, throwing away what the screen has not read
// unless the program keeps it. The test reads the screen when it likes and as slowly as it
// likes, as a terminal over a slow connection does.
class TypingTerminal {
public:
    // `shell`, when given, is the command line that starts the program, which gets the program's
    // path and `args` after it (as "$0" "$@" of `bash -c`): a job-control shell, so that the
    // program runs as a job in the terminal's foreground that Ctrl-Z can stop.
    TypingTerminal(const ProgramSandbox& box, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& shell = {});
    ~TypingTerminal();
    TypingTerminal(const TypingTerminal&) = delete;
    TypingTerminal& operator=(const TypingTerminal&) = delete;

    void type(std::string_view keys) const;
    // Reads the screen at full speed until it holds `text`; false when the deadline passes.
    bool wait_for_screen(std::string_view text, std::chrono::milliseconds timeout);
    // Reads the screen at full speed until the terminal echoes typed keys, as it does while
    // the program waits for them; false when the deadline passes.
    bool wait_for_echo(std::chrono::milliseconds timeout);
    // Reads at most `piece` bytes every `interval` for `how_long`.
    void read_slowly(std::size_t piece, std::chrono::milliseconds interval,
                     std::chrono::milliseconds how_long);
    // Reads as `read_slowly` until the program has ended and the screen is empty; on the
    // deadline the program is killed and `timed_out` set.
    RunResult wait_reading_slowly(std::size_t piece, std::chrono::milliseconds interval,
                                  std::chrono::milliseconds timeout);
    // Typed lines waiting in the terminal that nobody has read.
    int typed_unread() const;
    // The terminal's local modes (`c_lflag`) as they stand.
    unsigned long local_modes() const;
    const std::string& screen() const { return screen_; }

private:
    // Reads at most `most` bytes, waiting up to `wait_ms` for the first; false when none came.
    bool read_screen(std::size_t most, int wait_ms);

    int master_ = -1;
    // The test's own opening of the terminal, so that it stays while the program goes.
    int slave_ = -1;
    pid_t pid_ = -1;
    std::optional<ProcessEnd> end_;
    std::string screen_;
};

// Every UTF-8 sequence in `bytes` is whole; gives the offset of the first broken one, or npos.
std::size_t first_broken_utf8(std::string_view bytes);
// Every escape sequence ("ESC [" ... final byte) in `bytes` is whole and is one of those a
// screen may send: SGR, cursor home, erase display; gives the offset of the first that is not.
std::size_t first_broken_escape(std::string_view bytes);
// The foreground SGR in effect after `bytes` ("39" when none was sent).
std::string foreground_after(std::string_view bytes);

} // namespace morvile::testing
