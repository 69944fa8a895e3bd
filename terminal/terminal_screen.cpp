// The screen on standard output: UTF-8, colours, waits.
#include "terminal/terminal_screen.hpp"

#include "dos/failure.hpp"
#include "terminal/break_watch.hpp"
#include "terminal/cp437.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace morvile {
namespace {

// Large enough that a write costs nothing per line, small enough that a small floppy fills it
// too: the buffer is all the memory that grows with the output, so it is taken whole at the
// start and never grows.
constexpr std::size_t flush_threshold = 32 * 1024;

std::string_view sgr_of(std::uint8_t pc_colour) {
    switch (pc_colour) {
    case colour::light_blue:
        return "\x1b[94m";
    case colour::light_green:
        return "\x1b[92m";
    case colour::light_magenta:
        return "\x1b[95m";
    default:
        // The terminal's own foreground, so normal text reads on any background.
        return "\x1b[39m";
    }
}

} // namespace

bool screen_takes_colour(int fd, const char* term, const char* no_color) {
    if (no_color != nullptr && *no_color != '\0')
        return false;
    if (term != nullptr && std::strcmp(term, "dumb") == 0)
        return false;
    return ::isatty(fd) == 1;
}

TerminalScreen::TerminalScreen(int fd, bool colour, int break_fd)
    : fd_(fd), break_fd_(break_fd), colour_(colour) {
    // Files and devices such as /dev/null take every write at once; terminals, pipes and
    // sockets can stall.
    struct stat st {};
    may_stall_ = ::fstat(fd_, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) ||
                 ::isatty(fd_) == 1;
    buffer_.reserve(flush_threshold * 2);
}

void TerminalScreen::clear() {
    if (!colour_)
        return;
    buffer_ += "\x1b[H\x1b[2J";
}

void TerminalScreen::set_colour(std::uint8_t pc_colour) {
    wanted_colour_ = pc_colour;
}

void TerminalScreen::emit_colour() {
    if (!colour_ || wanted_colour_ == shown_colour_)
        return;
    buffer_ += sgr_of(wanted_colour_);
    shown_colour_ = wanted_colour_;
    coloured_ = true;
}

void TerminalScreen::write(std::string_view cp437) {
    emit_colour();
    append_cp437_as_utf8(buffer_, cp437);
    flush_if_full();
}

void TerminalScreen::line_end() {
    buffer_ += '\n';
    flush_if_full();
}

void TerminalScreen::flush_if_full() {
    if (buffer_.size() >= flush_threshold)
        flush();
}

// A screen that takes no more output (a stalled pipe, a terminal stopped by Ctrl-S, a
// descriptor left non-blocking) is waited for, but never past an interrupt: the wait watches
// the interrupt descriptor too, and what is written after it is at most what the screen has
// room for, so the write itself cannot block.
TerminalScreen::Outcome TerminalScreen::write_out(int wait_ms) noexcept {
    std::size_t done = 0;
    Outcome outcome = Outcome::written;
    while (done < buffer_.size()) {
        if (may_stall_) {
            pollfd fds[2] = {{fd_, POLLOUT, 0}, {break_fd_, POLLIN, 0}};
            const int ready = ::poll(fds, break_fd_ >= 0 ? 2 : 1, wait_ms);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                error_ = ready == 0 ? EAGAIN : errno;
                outcome = Outcome::failed;
                break;
            }
            if (fds[1].revents & POLLIN) {
                outcome = Outcome::interrupted;
                break;
            }
        }
        const std::size_t rest = buffer_.size() - done;
        const std::size_t piece = may_stall_ ? std::min(rest, std::size_t{PIPE_BUF}) : rest;
        const ssize_t n = ::write(fd_, buffer_.data() + done, piece);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            may_stall_ = true;
            continue;
        }
        error_ = n < 0 ? errno : EIO;
        outcome = Outcome::failed;
        break;
    }
    buffer_.clear();
    return outcome;
}

void TerminalScreen::flush() {
    // Before the keyboard is read, the echo must come out in the colour of the prompt.
    emit_colour();
    switch (write_out(-1)) {
    case Outcome::written:
        return;
    case Outcome::interrupted:
        fail(code::ctrl_break, place::ctrl_break);
    case Outcome::failed:
        fail(dos_code_of_errno(error_, Direction::writing), place::screen_write);
    }
}

void TerminalScreen::finish() noexcept {
    if (colour_ && coloured_ && shown_colour_ != colour::light_grey)
        buffer_ += sgr_of(colour::light_grey);
    // On the way out a screen that takes nothing must not keep the run from ending.
    constexpr int last_wait_ms = 1000;
    write_out(last_wait_ms);
}

} // namespace morvile
