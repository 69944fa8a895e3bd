// Signed decimal numbers as text, made without allocation: the one number formatter of the
// report's lines and of the search's answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace morvile {

// The digits of one number, kept in place; view() lives as long as the object.
class Decimal {
public:
    explicit constexpr Decimal(std::int64_t value) {
        // Works on the negative side so that the smallest value has no positive counterpart
        // to fail.
        std::int64_t rest = value < 0 ? value : -value;
        do {
            digits_[--first_] = static_cast<char>('0' - rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (value < 0)
            digits_[--first_] = '-';
    }

    constexpr std::string_view view() const {
        return {digits_.data() + first_, digits_.size() - first_};
    }

private:
    std::array<char, std::numeric_limits<std::int64_t>::digits10 + 2> digits_{};
    std::size_t first_ = digits_.size();
};

} // namespace morvile
