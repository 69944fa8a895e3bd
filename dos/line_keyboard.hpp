// The keyboard's number read over typed lines.
#pragma once

#include "dos/keyboard.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace morvile {

// Typed lines, one at a time, without their line end.
class LineSource {
public:
    virtual ~LineSource() = default;
    // false at the end of input.
    virtual bool read_line(std::string& line) = 0;
};

// Blanks and line ends are skipped, fetching lines as needed; a number runs to the next blank;
// what follows it on the line is kept for the next read. The end of input reads as 0, so a
// script that stops early still ends the run normally.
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

} // namespace morvile
