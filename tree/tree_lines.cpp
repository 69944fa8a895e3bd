// Building tree lines in place: the pieces too long for the short way.
#include "tree/tree_lines.hpp"

#include "dos/decimal.hpp"

#include <algorithm>

namespace morvile {

void LineBuilder::append_long(std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity - length_);
    if (n == 0)
        return;
    std::memcpy(bytes_.data() + length_, text.data(), n);
    length_ += n;
}

void LineBuilder::blank_long(std::size_t blanks) {
    const std::size_t n = std::min(blanks, capacity - length_);
    std::memset(bytes_.data() + length_, ' ', n);
    length_ += n;
}

void LineBuilder::number_long(std::int64_t value, std::size_t width) {
    const Decimal decimal(value);
    const std::string_view digits = decimal.view();
    if (digits.size() < width)
        blank_long(width - digits.size());
    append(digits);
}

} // namespace morvile
