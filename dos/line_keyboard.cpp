// Numbers read from typed input as it comes.
#include "dos/line_keyboard.hpp"

#include "dos/typed_number.hpp"

namespace morvile {
namespace {

bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

bool LineKeyboard::peek(char& c) {
    while (piece_.empty()) {
        if (ended_)
            return false;
        piece_ = input_.read_some();
        ended_ = piece_.empty();
    }
    c = piece_.front();
    return true;
}

std::int32_t LineKeyboard::read_number() {
    if (before_read_)
        before_read_();
    char c = 0;
    // The rest of a word whose number was settled before its end; then the blanks.
    while (peek(c) && inside_word_ && !is_blank(c))
        piece_.remove_prefix(1);
    inside_word_ = false;
    while (peek(c) && is_blank(c))
        piece_.remove_prefix(1);
    if (piece_.empty())
        return 0;
    // Should the number fail, the next read still begins behind its word.
    inside_word_ = true;
    TypedNumber number;
    while (!number.full() && peek(c) && !is_blank(c)) {
        piece_.remove_prefix(1);
        number.take(c);
    }
    inside_word_ = number.full();
    return number.value();
}

} // namespace morvile
