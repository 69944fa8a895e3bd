// The typed-number rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvile {

// One number as typed, taken a character at a time, so that no word needs to be held whole:
// an optional sign, then decimal digits up to 2^31 - 1, or "$" and hexadecimal digits that fit
// in 32 bits. Only the first 32 characters count. Anything else ends the run with the
// bad-number code, as soon as a character shows that the word cannot be a number.
class TypedNumber {
public:
    static constexpr std::size_t counted_characters = 32;

    // Takes the next character of the word; fails when the word can no longer be a number.
    void take(char c);
    // True once the characters that count are taken: the rest of the word changes nothing.
    bool full() const { return taken_ == counted_characters; }
    // The number of the word taken so far, which ends there; fails when it is no number.
    std::int32_t value() const;

private:
    std::size_t taken_ = 0;
    bool negative_ = false;
    bool hex_ = false;
    bool digits_ = false;
    std::uint64_t magnitude_ = 0;
};

// The number of a whole word by the same rule.
std::int32_t parse_typed_number(std::string_view word);

} // namespace morvile
