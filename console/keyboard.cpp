/*
 * Turns typed input into 32-bit numbers. LineKeyboard cuts words out of the current line, asks its
 * line source for another when the line is used up, and hands each word to the parser. StdinLines
 * builds those lines from raw chunks in one pending buffer, waiting on the input and the break
 * descriptor together. Bad numbers, read errors and a break leave through fail() rather than a
 * return value.
 */
#include "keyboard.hpp"

#include "break_watch.hpp"
#include "failure.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

namespace morvile {
namespace {

constexpr std::size_t counted_characters = 32;
constexpr std::size_t read_chunk = 4096;
constexpr std::string_view place = "number read";

bool is_blank(char c) {
    // Control characters count as blanks, so the carriage return of a CRLF line is skipped.
    // Without the cast, bytes above 127 would be negative where char is signed, and would pass as
    // blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

[[noreturn]] void bad_number() {
    fail(code::bad_number, place);
}

} // namespace

std::int32_t parse_typed_number(std::string_view word) {
    // Cut before anything is parsed, so the sign and the "$" use up part of the 32 characters.
    word = word.substr(0, counted_characters);
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    std::uint32_t magnitude = 0;
    if (!word.empty() && word.front() == '$') {
        word.remove_prefix(1);
        if (word.empty())
            bad_number();
        std::uint64_t value = 0;
        for (char c : word) {
            const auto digit = hex_digit(c);
            if (!digit)
                bad_number();
            value = value * 16 + *digit;
            // Checked after each digit: the value is at most 2^32 - 1 before the next
            // multiplication, so the 64-bit sum cannot wrap however many digits follow.
            if (value > std::numeric_limits<std::uint32_t>::max())
                bad_number();
        }
        magnitude = static_cast<std::uint32_t>(value);
    } else {
        if (word.empty())
            bad_number();
        std::uint64_t value = 0;
        for (char c : word) {
            if (c < '0' || c > '9')
                bad_number();
            value = value * 10 + static_cast<unsigned>(c - '0');
            // The limit applies to the digits before the sign, so the lowest decimal number is
            // -2147483647; "-2147483648" is refused, while "$80000000" reaches that value.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                bad_number();
        }
        magnitude = static_cast<std::uint32_t>(value);
    }
    // Hexadecimal digits fill all 32 bits, so $FFFFFFFF is -1; the sign works modulo 2^32 too.
    const std::uint32_t bits = negative ? 0u - magnitude : magnitude;
    return static_cast<std::int32_t>(bits);
}

std::int32_t LineKeyboard::read_number() {
    if (before_read_)
        before_read_();
    // Runs until a word starts or the input ends. With "12 34" the first read stops at the blank
    // after 12, and the second finds 34 without fetching a line.
    while (true) {
        while (position_ < line_.size() && is_blank(line_[position_]))
            ++position_;
        if (position_ < line_.size())
            break;
        line_.clear();
        position_ = 0;
        if (!lines_.read_line(line_))
            return 0;
    }
    const std::size_t start = position_;
    while (position_ < line_.size() && !is_blank(line_[position_]))
        ++position_;
    return parse_typed_number(std::string_view(line_).substr(start, position_ - start));
}

// Returns true once at least one more byte is in `pending_`, false at the end of input.
bool StdinLines::fill() {
    while (true) {
        breaks_.check();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {breaks_.fd(), POLLIN, 0}};
        // Without a break descriptor just the first entry is polled, and the second keeps its zero
        // revents. The wait has no time limit.
        const int ready = ::poll(fds, breaks_.fd() >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            fail(dos_code_of_errno(errno, Direction::reading), place);
        // Tested before the input, so a break wins when both are ready.
        if (fds[1].revents & POLLIN)
            continue; // check() takes it
        if (fds[0].revents & POLLNVAL)
            return false; // a closed standard input ends the input like Ctrl-D
        if (fds[0].revents == 0)
            continue;
        char chunk[read_chunk];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        // EAGAIN comes from a non-blocking descriptor with nothing to read yet; the loop goes back
        // to waiting.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            fail(dos_code_of_errno(errno, Direction::reading), place);
        if (n == 0)
            return false;
        // Drops the lines already handed out, so the buffer does not grow with the whole input.
        // Both offsets must shift together: start 6 and scanned 10 become 0 and 4.
        if (start_ > 0) {
            pending_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

bool StdinLines::read_line(std::string& line) {
    while (true) {
        const auto end = pending_.find('\n', scanned_);
        if (end != std::string::npos) {
            line.assign(pending_, start_, end - start_);
            start_ = end + 1;
            scanned_ = start_;
            return true;
        }
        scanned_ = pending_.size();
        if (ended_ || !fill()) {
            ended_ = true;
            // A last line without a line end is still delivered: "1\n2" gives "1", then "2", then
            // false. `ended_` keeps later calls from reading the descriptor again.
            if (start_ >= pending_.size())
                return false;
            line.assign(pending_, start_);
            start_ = pending_.size();
            scanned_ = start_;
            return true;
        }
    }
}

} // namespace morvile
