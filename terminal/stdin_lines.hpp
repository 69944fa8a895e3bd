// Typed lines from standard input.
#pragma once

#include "dos/line_keyboard.hpp"

#include <cstddef>
#include <string>

namespace morvile {

class BreakWatch;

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
