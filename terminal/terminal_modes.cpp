// The controlling terminal kept from throwing output away, and its echo kept to the waits.
#include "terminal/terminal_modes.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace morvile {
namespace {

constexpr tcflag_t changed_bits = NOFLSH | ECHO;

// tcgetsid answers only for the caller's controlling terminal.
bool is_controlling_terminal(int fd) {
    return ::tcgetsid(fd) != -1;
}

} // namespace

TerminalModes::TerminalModes(int screen_fd, int keyboard_fd)
    : tty_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!tty_ || !is_controlling_terminal(screen_fd) || !in_foreground())
        return;
    termios modes{};
    if (::tcgetattr(tty_.get(), &modes) != 0)
        return;
    keyboard_is_tty_ = is_controlling_terminal(keyboard_fd);
    saved_bits_ = modes.c_lflag & changed_bits;
    echo_on_ = (modes.c_lflag & ECHO) != 0;
    modes.c_lflag |= NOFLSH;
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(tty_.get(), TCSANOW, &modes) != 0)
        return;
    changed_ = true;
    echo_on_ = false;
}

TerminalModes::~TerminalModes() {
    restore();
}

bool TerminalModes::in_foreground() const noexcept {
    // A change of modes from the background would stop the program (SIGTTOU).
    return ::tcgetpgrp(tty_.get()) == ::getpgrp();
}

bool TerminalModes::set_echo(bool on) noexcept {
    if (!changed_ || on == echo_on_ || !in_foreground())
        return false;
    termios modes{};
    if (::tcgetattr(tty_.get(), &modes) != 0)
        return false;
    if (on)
        modes.c_lflag |= ECHO;
    else
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(tty_.get(), TCSANOW, &modes) != 0)
        return false;
    echo_on_ = on;
    return true;
}

bool TerminalModes::waiting_for_keys(bool waiting) noexcept {
    // A terminal that did not echo before the run does not echo during it.
    if (!keyboard_is_tty_ || (saved_bits_ & ECHO) == 0)
        return false;
    return set_echo(waiting);
}

void TerminalModes::restore() noexcept {
    if (!changed_)
        return;
    changed_ = false;
    if (!in_foreground())
        return;
    if (drop_typed_input_)
        ::tcflush(tty_.get(), TCIFLUSH);
    termios modes{};
    if (::tcgetattr(tty_.get(), &modes) != 0)
        return;
    modes.c_lflag = (modes.c_lflag & ~changed_bits) | static_cast<tcflag_t>(saved_bits_);
    ::tcsetattr(tty_.get(), TCSANOW, &modes);
}

} // namespace morvile
