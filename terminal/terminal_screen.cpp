// The screen on standard output: UTF-8, colours, waits.
#include "terminal/terminal_screen.hpp"

#include "dos/failure.hpp"
#include "posix/dos_code.hpp"
#include "terminal/break_watch.hpp"

#include <fcntl.h>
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
// A screen that can stall is written in pieces no larger than a pipe takes at once, so that a
// waiting interrupt is seen between two of them.
constexpr std::size_t max_piece = PIPE_BUF;
// The longest escape sequence the screen writes ("\x1b[94m").
constexpr std::size_t longest_escape = 5;
constexpr char escape = '\x1b';
// On the way out, and to finish a piece already begun when an interrupt comes, a screen that
// takes nothing is waited for this long per wait, so it cannot keep the run from ending.
constexpr int ending_wait_ms = 1000;
constexpr std::size_t tty_name_length = 256;

constexpr std::uint8_t screen_colours[] = {colour::light_grey, colour::light_blue,
                                           colour::light_green, colour::light_magenta};

bool is_utf8_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// An escape sequence ends with its final byte, the first of 0x40 to 0x7E after "ESC [".
bool escape_is_whole(std::string_view sequence) {
    for (std::size_t at = 2; at < sequence.size(); ++at) {
        const auto c = static_cast<unsigned char>(sequence[at]);
        if (c >= 0x40 && c <= 0x7E)
            return true;
    }
    return false;
}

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

ScreenBuffer::ScreenBuffer(std::size_t capacity)
    : bytes_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

void ScreenBuffer::append(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
}

void ScreenBuffer::grow(std::size_t more) {
    const std::size_t capacity = std::max(capacity_ * 2, size_ + more);
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
}

bool screen_takes_colour(int fd, const char* term, const char* no_color) {
    if (no_color != nullptr && *no_color != '\0')
        return false;
    if (term != nullptr && std::strcmp(term, "dumb") == 0)
        return false;
    return ::isatty(fd) == 1;
}

TerminalScreen::TerminalScreen(int fd, bool colour, int break_fd, const CodePage& code_page)
    : fd_(fd), write_fd_(fd), break_fd_(break_fd), glyphs_(code_page), colour_(colour),
      buffer_(flush_threshold * 2) {
    // Files and devices such as /dev/null take every write at once; terminals, pipes and
    // sockets can stall.
    struct stat st {};
    const bool terminal = ::isatty(fd_) == 1;
    may_stall_ =
        ::fstat(fd_, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) || terminal;
    if (!terminal)
        return;
    // A terminal may take less than a piece after it said it had room (or be stopped by Ctrl-S
    // in between), and a blocking write then holds an interrupt until the terminal goes on. So
    // it is written through an opening of its own that never blocks; the descriptor the
    // program was given, shared with the shell, keeps its flags.
    char name[tty_name_length];
    if (::ttyname_r(fd_, name, sizeof name) != 0)
        return;
    own_terminal_.reset(::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (own_terminal_)
        write_fd_ = own_terminal_.get();
}

void TerminalScreen::clear() {
    if (!colour_)
        return;
    buffer_.append("\x1b[H\x1b[2J");
}

void TerminalScreen::set_colour(std::uint8_t pc_colour) {
    wanted_colour_ = pc_colour;
}

void TerminalScreen::emit_colour() {
    if (!colour_ || wanted_colour_ == queued_colour_)
        return;
    buffer_.append(sgr_of(wanted_colour_));
    queued_colour_ = wanted_colour_;
    coloured_ = true;
}

// The buffer is written out only at a line end (or before the keyboard is read), so a cut
// falls between whole lines.
void TerminalScreen::write(std::string_view text) {
    emit_colour();
    buffer_.commit(glyphs_.write_line_utf8(text, buffer_.room(ScreenGlyphs::room_for(text.size())),
                                           last_head_));
}

void TerminalScreen::line_end() {
    buffer_.push_back('\n');
    flush_if_full();
}

void TerminalScreen::flush_if_full() {
    if (buffer_.size() >= flush_threshold)
        flush();
}

TerminalScreen::Room TerminalScreen::wait_for_room(int wait_ms, bool watch_breaks) noexcept {
    const bool breaks = watch_breaks && break_fd_ >= 0;
    while (true) {
        pollfd fds[2] = {{write_fd_, POLLOUT, 0}, {break_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, breaks ? 2 : 1, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            error_ = ready == 0 ? EAGAIN : errno;
            return Room::none;
        }
        if (breaks && (fds[1].revents & POLLIN))
            return Room::interrupt;
        // Room, or an error that the write then tells.
        return Room::ready;
    }
}

// The buffer holds whole lines, characters and escape sequences, ending with one of them; a
// piece ends after the last line end that fits, or, in a line longer than a piece, before the
// character or escape sequence that would be split.
std::size_t TerminalScreen::piece_end(std::size_t from) const noexcept {
    const std::size_t size = buffer_.size();
    if (!may_stall_ || size - from <= max_piece)
        return size;
    const char* data = buffer_.data();
    if (const void* line_end = ::memrchr(data + from, '\n', max_piece))
        return static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1;
    std::size_t end = from + max_piece;
    while (end > from && is_utf8_continuation(data[end]))
        --end;
    const std::size_t look_from = end - from > longest_escape ? end - longest_escape : from;
    for (std::size_t at = end; at > look_from;) {
        if (data[--at] != escape)
            continue;
        if (!escape_is_whole(std::string_view(data + at, end - at)))
            end = at;
        break;
    }
    return end > from ? end : from + max_piece;
}

std::uint8_t TerminalScreen::colour_written(std::size_t length) const noexcept {
    const std::string_view written(buffer_.data(), length);
    for (auto at = written.rfind(escape); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : written.rfind(escape, at - 1)) {
        for (const std::uint8_t c : screen_colours) {
            if (written.substr(at).starts_with(sgr_of(c)))
                return c;
        }
    }
    return sent_colour_;
}

// A screen that takes no more output (a stalled pipe, a terminal stopped by Ctrl-S, a
// descriptor left non-blocking) is waited for, but never past an interrupt: the wait watches
// the interrupt descriptor too, between two pieces. A piece begun is finished first (within a
// bound), so that nothing half stays on the screen, and what is left is dropped. The record of
// the screen's colour then follows what was really written, not what was dropped.
TerminalScreen::Outcome TerminalScreen::write_out(int wait_ms, bool watch_breaks) noexcept {
    std::size_t done = 0;
    std::size_t end = 0;
    bool interrupted = false;
    Outcome outcome = Outcome::written;
    while (done < buffer_.size()) {
        const bool between_pieces = done == end;
        if (between_pieces && interrupted) {
            outcome = Outcome::interrupted;
            break;
        }
        if (may_stall_) {
            const Room room = interrupted ? wait_for_room(ending_wait_ms, false)
                                          : wait_for_room(wait_ms, watch_breaks);
            if (room == Room::interrupt) {
                interrupted = true;
                continue;
            }
            if (room == Room::none) {
                outcome = interrupted ? Outcome::interrupted : Outcome::failed;
                break;
            }
        }
        if (between_pieces)
            end = piece_end(done);
        const ssize_t n = ::write(write_fd_, buffer_.data() + done, end - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            may_stall_ = true;
            end = std::min(end, piece_end(done));
            continue;
        }
        error_ = n < 0 ? errno : EIO;
        outcome = Outcome::failed;
        break;
    }
    sent_colour_ = done == buffer_.size() ? queued_colour_ : colour_written(done);
    queued_colour_ = sent_colour_;
    buffer_.clear();
    return outcome;
}

void TerminalScreen::flush() {
    // Before the keyboard is read, the echo must come out in the colour of the prompt.
    emit_colour();
    switch (write_out(-1, true)) {
    case Outcome::written:
        return;
    case Outcome::interrupted:
        fail(code::ctrl_break, place::ctrl_break);
    case Outcome::failed:
        fail(dos_code_of_errno(error_, Direction::writing), place::screen_write);
    }
}

void TerminalScreen::finish() noexcept {
    // Last of all, whatever colour the screen was left in by output that was cut; a second
    // interrupt does not stop it.
    if (colour_ && coloured_) {
        buffer_.append(sgr_of(colour::light_grey));
        queued_colour_ = colour::light_grey;
    }
    write_out(ending_wait_ms, false);
}

} // namespace morvile
