// Numbers read from typed input as it comes.
#include "dos/line_keyboard.hpp"

#include "dos/typed_number.hpp"

#include <algorithm>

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

template <typename Skipped> void LineKeyboard::skip_while(Skipped skipped) {
    // A whole run of the piece at a time: a line of megabytes of blanks is let go at the speed
    // of memory, not one call a byte.
    char c = 0;
    while (peek(c)) {
        const auto kept = std::find_if_not(piece_.begin(), piece_.end(), skipped);
        piece_.remove_prefix(static_cast<std::size_t>(kept - piece_.begin()));
        if (!piece_.empty())
            return;
    }
}

std::int32_t LineKeyboard::read_number() {
    if (before_read_)
        before_read_();
    char c = 0;
    // The rest of a word whose number was settled before its end; then the blanks.
    if (inside_word_)
        skip_while([](char b) { return !is_blank(b); });
    inside_word_ = false;
    skip_while(is_blank);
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
