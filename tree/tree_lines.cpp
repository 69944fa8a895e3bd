// Building tree lines in place.
#include "tree/tree_lines.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace morvile {

// Every line of the report is built here, so the pieces go in whole rather than a character
// at a time; what does not fit the capacity is dropped.
void LineBuilder::append(std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity - length_);
    if (n == 0)
        return;
    std::memcpy(bytes_.data() + length_, text.data(), n);
    length_ += n;
}

void LineBuilder::pad_name(std::string_view name, std::uint16_t width) {
    append(name);
    // Names from a search have at most 12 characters and no width is below 12. The count of
    // blanks would wrap for a name longer than width + 1; such a name gets one blank, so it
    // never runs into the next column.
    const std::size_t blanks = name.size() <= std::size_t{width} + 1 ? width + 1 - name.size() : 1;
    const std::size_t n = std::min(blanks, capacity - length_);
    std::memset(bytes_.data() + length_, ' ', n);
    length_ += n;
}

void LineBuilder::number(std::int64_t value, std::size_t width) {
    // Digits go in from the right end, so the number is appended in one piece.
    std::array<char, std::numeric_limits<std::int64_t>::digits10 + 2> digits{};
    std::size_t first = digits.size();
    // Works on the negative side so that the smallest value has no positive counterpart to fail.
    std::int64_t rest = value < 0 ? value : -value;
    do {
        digits[--first] = static_cast<char>('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        digits[--first] = '-';
    const std::size_t length = digits.size() - first;
    if (length < width) {
        const std::size_t n = std::min(width - length, capacity - length_);
        std::memset(bytes_.data() + length_, ' ', n);
        length_ += n;
    }
    append(std::string_view(digits.data() + first, length));
}

} // namespace morvile
