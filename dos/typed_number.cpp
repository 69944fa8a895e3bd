// The typed-number rule: signed decimal or "$" hexadecimal, 32 characters counted.
#include "dos/typed_number.hpp"

#include "dos/failure.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace morvile {
namespace {

constexpr std::uint64_t largest_decimal = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t largest_hex = std::numeric_limits<std::uint32_t>::max();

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

void TypedNumber::take(char c) {
    if (full())
        return;
    const std::size_t at = taken_++;
    if (at == 0 && (c == '+' || c == '-')) {
        negative_ = c == '-';
        return;
    }
    // "$" opens the digits: before it there can only have been the sign.
    if (!digits_ && !hex_ && c == '$') {
        hex_ = true;
        return;
    }
    // The value only grows with every digit, so the first digit past the limit decides.
    if (hex_) {
        const auto digit = hex_digit(c);
        if (!digit)
            bad_number();
        magnitude_ = magnitude_ * 16 + *digit;
        if (magnitude_ > largest_hex)
            bad_number();
    } else {
        if (c < '0' || c > '9')
            bad_number();
        magnitude_ = magnitude_ * 10 + static_cast<unsigned>(c - '0');
        if (magnitude_ > largest_decimal)
            bad_number();
    }
    digits_ = true;
}

std::int32_t TypedNumber::value() const {
    if (!digits_)
        bad_number();
    // Hexadecimal digits fill all 32 bits, so $FFFFFFFF is -1; the sign works modulo 2^32 too.
    const auto magnitude = static_cast<std::uint32_t>(magnitude_);
    const std::uint32_t bits = negative_ ? 0u - magnitude : magnitude;
    return static_cast<std::int32_t>(bits);
}

std::int32_t parse_typed_number(std::string_view word) {
    TypedNumber number;
    for (char c : word) {
        if (number.full())
            break;
        number.take(c);
    }
    return number.value();
}

} // namespace morvile
