// The screen on a file descriptor.
#pragma once

#include "dos/screen.hpp"

#include <cstdint>
#include <string>

#include <string_view>

namespace morvile {

// Whether the screen gets escape sequences: only a terminal that is not "dumb", and only
// while NO_COLOR is unset or empty.
bool screen_takes_colour(int fd, const char* term, const char* no_color);

// The screen on a file descriptor: UTF-8 text with "\n" line ends, colours as foreground SGR
// sequences when `colour` is set. Output is buffered and written in large pieces; `flush` runs
// before every keyboard read and on every way out.
class TerminalScreen final : public Screen {
public:
    // `break_fd` (the interrupt watch's descriptor, or -1) ends a wait for a stalled screen.
    TerminalScreen(int fd, bool colour, int break_fd = -1);

    void clear() override;
    void set_colour(std::uint8_t pc_colour) override;
    void write(std::string_view cp437) override;
    void line_end() override;

    void flush();
    // For the ways out: writes what it can, resets the foreground, and never raises a failure.
    void finish() noexcept;

private:
    enum class Outcome { written, interrupted, failed };

    void emit_colour();
    void flush_if_full();
    // `wait_ms` bounds each wait for a screen that takes nothing (-1: no bound).
    Outcome write_out(int wait_ms) noexcept;

    int fd_;
    int break_fd_;
    bool may_stall_ = false;
    bool colour_;
    std::uint8_t wanted_colour_ = colour::light_grey;
    std::uint8_t shown_colour_ = colour::light_grey;
    bool coloured_ = false;
    int error_ = 0;
    std::string buffer_;
};

} // namespace morvile
