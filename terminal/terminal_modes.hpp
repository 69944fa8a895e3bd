// The controlling terminal's modes while the program runs.
#pragma once

#include "posix/file_descriptor.hpp"

namespace morvile {

// A Ctrl-C or Ctrl-\ typed at the terminal makes its line discipline throw away the output the
// terminal has not read yet, cut wherever it falls, and the key's echo lands wherever the
// output stands, inside a character or an escape sequence of a write the terminal took only
// in part. So while the program runs, the terminal keeps its output (NOFLSH), and typed keys
// are echoed only while the program waits for them with all its output written; at any other
// time the program writes the "^C" itself, after whole lines. Every way out puts the modes
// back as they were; after a key that would have thrown away the typed input, that input is
// thrown away then. Nothing is changed unless the screen is the controlling terminal and the
// program is in its foreground. A job stopped by Ctrl-Z leaves the user's modes in force while
// it is stopped, and takes the terminal's modes as it finds them, with its own on top, when it
// is continued in the foreground, since the shell sets modes of its own meanwhile.
class TerminalModes {
public:
    // Standard output and standard input: only when the keyboard is the terminal too does a
    // wait echo keys.
    TerminalModes(int screen_fd, int keyboard_fd);
    ~TerminalModes();
    TerminalModes(const TerminalModes&) = delete;
    TerminalModes& operator=(const TerminalModes&) = delete;

    // The program waits for typed keys (true), or goes back to writing (false); true when the
    // terminal's echo changed by it.
    bool waiting_for_keys(bool waiting) noexcept;
    // Typed input is thrown away on the way out, as the key that ends the run would have.
    void drop_typed_input_at_end() noexcept { drop_typed_input_ = true; }
    // Puts the modes back (once; the destructor does it too).
    void restore() noexcept;

private:
    FileDescriptor tty_;
    bool keyboard_is_tty_ = false;
    bool changed_ = false;
    bool saved_echo_ = false; // the terminal echoed before the run
    bool drop_typed_input_ = false;
};

} // namespace morvile
