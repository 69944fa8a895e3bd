// The real program with a pseudo-terminal as its screen, read (or left unread) by the test.
#pragma once

#include "tests/support/process.hpp"
#include "tests/support/program_runner.hpp"

#include <chrono>
#include <map>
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

// Every UTF-8 sequence in `bytes` is whole; gives the offset of the first broken one, or npos.
std::size_t first_broken_utf8(std::string_view bytes);
// Every escape sequence ("ESC [" ... final byte) in `bytes` is whole and is one of those a
// screen may send: SGR, cursor home, erase display; gives the offset of the first that is not.
std::size_t first_broken_escape(std::string_view bytes);
// The foreground SGR in effect after `bytes` ("39" when none was sent).
std::string foreground_after(std::string_view bytes);

} // namespace morvile::testing
