#include "terminal_screen.hpp"

#include "cp437.hpp"
#include "failure.hpp"

#include <unistd.h>

#include <cerrno>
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

TerminalScreen::TerminalScreen(int fd, bool colour) : fd_(fd), colour_(colour) {
    buffer_.reserve(flush_threshold * 2);
}

void TerminalScreen::clear() {
    if (!colour_)
        return;
    buffer_ += "\x1b[H\x1b[2J";
}

void TerminalScreen::set_colour(std::uint8_t pc_colour) { wanted_colour_ = pc_colour; }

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

bool TerminalScreen::write_out() noexcept {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            buffer_.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
}

void TerminalScreen::flush() {
    // Before the keyboard is read, the echo must come out in the colour of the prompt.
    emit_colour();
    if (!write_out())
        fail(dos_code_of_errno(error_, Direction::writing), screen_write_place);
}

void TerminalScreen::finish() noexcept {
    if (colour_ && coloured_ && shown_colour_ != colour::light_grey)
        buffer_ += sgr_of(colour::light_grey);
    write_out();
}

} // namespace morvile
