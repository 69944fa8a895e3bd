// The screen on a file descriptor.
#pragma once

#include "dos/code_page.hpp"
#include "dos/screen.hpp"
#include "posix/file_descriptor.hpp"
#include "terminal/screen_glyphs.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace morvile {

// Whether the screen gets escape sequences: only a terminal that is not "dumb", and only
// while NO_COLOR is unset or empty.
bool screen_takes_colour(int fd, const char* term, const char* no_color);

// Bytes waiting for the screen. Room is taken without clearing it: a line's UTF-8 form is
// written straight into it, at most three bytes for each of the line's bytes.
class ScreenBuffer {
public:
    explicit ScreenBuffer(std::size_t capacity);

    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void append(std::string_view text);
    void push_back(char c) {
        if (size_ == capacity_)
            grow(1);
        bytes_[size_++] = c;
    }
    // Room for `length` more bytes at the end; `commit` then counts those written, up to `end`.
    char* room(std::size_t length) {
        if (capacity_ - size_ < length)
            grow(length);
        return bytes_.get() + size_;
    }
    void commit(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }

private:
    void grow(std::size_t more);

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The screen on a file descriptor: the code page's text as UTF-8 with "\n" line ends, colours
// as foreground SGR sequences when `colour` is set. Output is buffered and written in large
// pieces; `flush` runs before every keyboard read and on every way out. When an interrupt cuts
// the output short, what reaches the screen ends between two whole lines where the pieces allow
// it, and never inside a character or an escape sequence.
class TerminalScreen final : public Screen {
public:
    // `break_fd` (the interrupt watch's descriptor, or -1) ends a wait for a stalled screen.
    TerminalScreen(int fd, bool colour, int break_fd = -1, const CodePage& code_page = CodePage());

    void clear() override;
    void set_colour(std::uint8_t pc_colour) override;
    void write(std::string_view text) override;
    void line_end() override;

    void flush();
    // For the ways out: writes what it can, and with colour on ends with the reset of the
    // foreground, whatever was cut before; never raises a failure.
    void finish() noexcept;

private:
    enum class Outcome { written, interrupted, failed };
    enum class Room { ready, interrupt, none };

    void emit_colour();
    void flush_if_full();
    Room wait_for_room(int wait_ms, bool watch_breaks) noexcept;
    // Where the piece that starts at `from` may end.
    std::size_t piece_end(std::size_t from) const noexcept;
    // The colour in effect after the first `length` bytes of the buffer.
    std::uint8_t colour_written(std::size_t length) const noexcept;
    // `wait_ms` bounds each wait for a screen that takes nothing (-1: no bound); an interrupt
    // stops the writing between two pieces only while `watch_breaks` holds.
    Outcome write_out(int wait_ms, bool watch_breaks) noexcept;

    int fd_;
    // Where the text goes: `fd_`, or for a terminal an opening of it that never blocks.
    int write_fd_;
    FileDescriptor own_terminal_;
    int break_fd_;
    ScreenGlyphs glyphs_;
    LineHead last_head_;
    bool may_stall_ = false;
    bool colour_;
    std::uint8_t wanted_colour_ = colour::light_grey;
    // The colour at the end of the buffer, and the one in effect on the screen after what has
    // really been written: they differ when a cut drops buffered text.
    std::uint8_t queued_colour_ = colour::light_grey;
    std::uint8_t sent_colour_ = colour::light_grey;
    bool coloured_ = false;
    int error_ = 0;
    ScreenBuffer buffer_;
};

} // namespace morvile
