// Reading UTF-8 one character at a time, strictly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvile {

// The length of the well-formed UTF-8 sequence at the start of `text` and its character, or
// a length of 0 where the first byte starts none: a stray continuation, a lead byte cut short
// or not followed by its continuations, an overlong form, a surrogate, or a value past U+10FFFF.
struct Utf8Char {
    std::size_t length = 0;
    char32_t character = 0;
};

// ASCII (below 0x80) is the caller's to take first: it is a sequence of one byte.
inline Utf8Char decode_utf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty())
        return {};
    const unsigned char lead = byte(0);
    if (lead < 0xC2 || lead > 0xF4)
        return {};
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The range of the second byte, which is where overlong forms, surrogates and values past
    // U+10FFFF are told apart; every later byte is a plain continuation.
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return {};
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {length, value};
}

// `c` (at most U+10FFFF) as UTF-8, added to `out`.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace morvile
