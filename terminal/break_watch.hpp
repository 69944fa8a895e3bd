// Ctrl-Break and the other interrupts that end a run.
#pragma once

#include <string_view>

namespace morvile {

// Ctrl-Break: SIGINT, SIGTERM and SIGHUP are held back from the moment this exists and taken
// only where the program can stop cleanly (between lines, and while it waits for the
// keyboard), so an interrupt never cuts a report line in half.
class BreakWatch {
public:
    BreakWatch();
    ~BreakWatch();
    BreakWatch(const BreakWatch&) = delete;
    BreakWatch& operator=(const BreakWatch&) = delete;

    // Ends the run with the Ctrl-Break code when an interrupt is waiting.
    void check();
    // Takes a waiting interrupt without ending the run: true when there was one, or when one
    // came within `wait_ms`.
    bool take(int wait_ms = 0);
    // A descriptor that becomes readable when an interrupt is waiting.
    int fd() const { return fd_; }
    // Whether the terminal has already echoed "^C" for the interrupt that ended the run.
    bool terminal_echoed() const { return terminal_echoed_; }

private:
    int fd_ = -1;
    bool terminal_echoed_ = false;
};

} // namespace morvile
