// Numbers read from typed lines.
#include "dos/line_keyboard.hpp"

#include "dos/typed_number.hpp"

#include <string_view>

namespace morvile {
namespace {

bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

std::int32_t LineKeyboard::read_number() {
    if (before_read_)
        before_read_();
    while (true) {
        while (position_ < line_.size() && is_blank(line_[position_]))
            ++position_;
        if (position_ < line_.size())
            break;
        line_.clear();
        position_ = 0;
        if (!lines_.read_line(line_))
            return 0;
    }
    const std::size_t start = position_;
    while (position_ < line_.size() && !is_blank(line_[position_]))
        ++position_;
    return parse_typed_number(std::string_view(line_).substr(start, position_ - start));
}

} // namespace morvile
