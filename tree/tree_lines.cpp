#include "tree_lines.hpp"

namespace morvile {

void LineBuilder::append(std::string_view text) {
    for (char c : text)
        put(c);
}

void LineBuilder::pad_name(std::string_view name, std::uint16_t width) {
    append(name);
    // Names from a search have at most 12 characters and no width is below 12; a longer name
    // still gets one blank, so it never runs into the next column.
    const std::size_t blanks = name.size() <= std::size_t{width} + 1 ? width + 1 - name.size() : 1;
    for (std::size_t i = 0; i < blanks; ++i)
        put(' ');
}

void LineBuilder::number(std::int64_t value, std::size_t width) {
    std::array<char, 24> digits{};
    std::size_t n = 0;
    // Works on the negative side so that the smallest value has no positive counterpart to fail.
    std::int64_t rest = value < 0 ? value : -value;
    do {
        digits[n++] = static_cast<char>('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        digits[n++] = '-';
    for (std::size_t i = n; i < width; ++i)
        put(' ');
    while (n > 0)
        put(digits[--n]);
}

} // namespace morvile
