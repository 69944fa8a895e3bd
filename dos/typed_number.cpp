// The typed-number rule: signed decimal or "$" hexadecimal, 32 characters counted.
#include "dos/typed_number.hpp"

#include "dos/failure.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace morvile {
namespace {

constexpr std::size_t counted_characters = 32;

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
    fail(code::bad_number, place::number_read);
}

} // namespace

std::int32_t parse_typed_number(std::string_view word) {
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
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                bad_number();
        }
        magnitude = static_cast<std::uint32_t>(value);
    }
    // Hexadecimal digits fill all 32 bits, so $FFFFFFFF is -1; the sign works modulo 2^32 too.
    const std::uint32_t bits = negative ? 0u - magnitude : magnitude;
    return static_cast<std::int32_t>(bits);
}

} // namespace morvile
