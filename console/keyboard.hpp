#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace morvile {

class BreakWatch;

// The keyboard's number read: a failure ends the run with the bad-number code.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual std::int32_t read_number() = 0;
};

// Typed lines, one at a time, without their line end.
class LineSource {
public:
    virtual ~LineSource() = default;
    // false at the end of input.
    virtual bool read_line(std::string& line) = 0;
};

// The number rules over typed lines: blanks and line ends are skipped, fetching lines as
// needed; a number runs to the next blank; what follows it on the line is kept for the next
// read. The end of input reads as 0, so a script that stops early still ends the run normally.
class LineKeyboard final : public Keyboard {
public:
    // `before_read` runs before every number read: the console flushes its output there, so
    // every line written so far is out before the program can wait.
    explicit LineKeyboard(LineSource& lines, std::function<void()> before_read = {})
        : lines_(lines), before_read_(std::move(before_read)) {}
    std::int32_t read_number() override;

private:
    LineSource& lines_;
    std::function<void()> before_read_;
    std::string line_;
    std::size_t position_ = 0;
};

// Parses one number as typed: an optional sign, then decimal digits up to 2^31 - 1, or "$" and
// hexadecimal digits that fit in 32 bits. Only the first 32 characters count.
std::int32_t parse_typed_number(std::string_view word);

// Standard input, read a line at a time; Ctrl-Break is watched while waiting.
class StdinLines final : public LineSource {
public:
    StdinLines(int fd, BreakWatch& breaks) : fd_(fd), breaks_(breaks) {}
    bool read_line(std::string& line) override;

private:
    bool fill();

    int fd_;
    BreakWatch& breaks_;
    std::string pending_;
    std::size_t start_ = 0;
    // Where the search for the next line end goes on: a line of any length is scanned once.
    std::size_t scanned_ = 0;
    bool ended_ = false;
};

} // namespace morvile
