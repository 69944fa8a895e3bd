// Ctrl-Break and the other interrupts that end a run.
#pragma once

#include "posix/file_descriptor.hpp"

namespace morvile {

// Ctrl-Break: SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) are caught from the moment this
// exists and taken only where the program can stop cleanly (between lines, and while it waits
// for the keyboard), so an interrupt never cuts a report line in half. SIGQUIT is one of them
// so that Ctrl-\ too ends the run with its report whole and the terminal reset, not with a
// core dump. The handler only raises a flag, so the check made before every directory search
// costs no system call; one run has one watch.
class BreakWatch {
public:
    BreakWatch();
    ~BreakWatch();
    BreakWatch(const BreakWatch&) = delete;
    BreakWatch& operator=(const BreakWatch&) = delete;

    // Ends the run with the Ctrl-Break code when an interrupt is waiting.
    void check();
    // As `check`, for an interrupt that came while the terminal echoed nothing: called just
    // after the echo is turned on, when the terminal's modes no longer tell.
    void check_unechoed();
    // Takes a waiting interrupt without ending the run: true when there was one, or when one
    // came within `wait_ms`.
    bool take(int wait_ms = 0);
    // A descriptor that is readable while an interrupt is waiting, for a wait on something
    // else that an interrupt must end.
    int fd() const { return wake_read_.get(); }
    // Whether the terminal has already echoed the key ("^C", or "^\" for Ctrl-\) of the
    // interrupt that ended the run.
    bool terminal_echoed() const { return terminal_echoed_; }
    // Whether that interrupt was a key typed at the controlling terminal.
    bool typed_at_terminal() const { return typed_at_terminal_; }

private:
    FileDescriptor wake_read_;
    FileDescriptor wake_write_;
    bool terminal_echoed_ = false;
    bool typed_at_terminal_ = false;
};

} // namespace morvile
