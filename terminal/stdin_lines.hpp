// Typed input from standard input.
#pragma once

#include "dos/line_keyboard.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace morvile {

class BreakWatch;
class TerminalModes;

// Standard input, read as it comes into one fixed buffer, so a line of any length costs no
// more memory than a short one; Ctrl-Break is watched while waiting.
class StdinLines final : public LineSource {
public:
    static constexpr std::size_t read_chunk = 4096;

    // `modes`, when given, is told when the program waits for keys, so the terminal echoes them.
    StdinLines(int fd, BreakWatch& breaks, TerminalModes* modes = nullptr)
        : fd_(fd), breaks_(breaks), modes_(modes) {}
    std::string_view read_some() override;

private:
    int fd_;
    BreakWatch& breaks_;
    TerminalModes* modes_;
    std::array<char, read_chunk> chunk_{};
    bool ended_ = false;
};

} // namespace morvile
