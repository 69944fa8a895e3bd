// Building tree lines in place.
#include "tree/tree_lines.hpp"

#include "dos/decimal.hpp"

#include <algorithm>
#include <cstring>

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
    const Decimal decimal(value);
    const std::string_view digits = decimal.view();
    if (digits.size() < width) {
        const std::size_t n = std::min(width - digits.size(), capacity - length_);
        std::memset(bytes_.data() + length_, ' ', n);
        length_ += n;
    }
    append(digits);
}

} // namespace morvile
