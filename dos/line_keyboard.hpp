// The keyboard's number read over typed input.
#pragma once

#include "dos/keyboard.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace morvile {

// Typed input as it comes, a piece at a time: a piece may end anywhere in a line, and a line
// of any length never has to be held whole.
class LineSource {
public:
    virtual ~LineSource() = default;
    // The next bytes typed, at least one, valid until the next call; empty at the end of
    // input.
    virtual std::string_view read_some() = 0;
};

// Blanks and line ends are skipped as they come; a number runs to the next blank, and is
// read only as far as it counts (its first 32 characters, or the first that makes it no
// number); the rest of its word is skipped by the next read, and what follows stays for it.
// The end of input reads as 0, so a script that stops early still ends the run normally.
class LineKeyboard final : public Keyboard {
public:
    // `before_read` runs before every number read: the console flushes its output there, so
    // every line written so far is out before the program can wait.
    explicit LineKeyboard(LineSource& input, std::function<void()> before_read = {})
        : input_(input), before_read_(std::move(before_read)) {}
    std::int32_t read_number() override;

private:
    // The next typed byte, without taking it; false at the end of input.
    bool peek(char& c);
    // Takes the typed bytes for which `skipped` holds, up to the first that it does not or the
    // end of input.
    template <typename Skipped> void skip_while(Skipped skipped);

    LineSource& input_;
    std::function<void()> before_read_;
    std::string_view piece_;
    bool ended_ = false;
    // The last number read stopped inside its word.
    bool inside_word_ = false;
};

} // namespace morvile
