// The screen's glyphs of the code page's bytes, as UTF-8.
#include "terminal/screen_glyphs.hpp"

#include <cstddef>

namespace morvile {
namespace {

// The PC font's glyphs of the control bytes 00h to 1Fh and of 7Fh: the same in every code
// page, and shown by no character set's own table, which gives them as controls.
constexpr std::array<char16_t, 32> low_glyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char16_t delete_glyph = 0x2302;
constexpr char16_t undefined_glyph = 0xFFFD;

constexpr unsigned char delete_byte = 0x7F;

char32_t glyph_of(const CodePage& code_page, unsigned char byte) {
    if (byte < low_glyphs.size())
        return low_glyphs[byte];
    if (byte == delete_byte)
        return delete_glyph;
    return code_page.character(byte).value_or(undefined_glyph);
}

ScreenGlyphs::Utf8 utf8_of_glyph(char32_t c) {
    ScreenGlyphs::Utf8 code;
    if (c < 0x80) {
        code.bytes = {static_cast<char>(c), 0, 0};
        code.length = 1;
    } else if (c < 0x800) {
        code.bytes = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0};
        code.length = 2;
    } else {
        code.bytes = {static_cast<char>(0xE0 | (c >> 12)),
                      static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (c & 0x3F))};
        code.length = 3;
    }
    return code;
}

} // namespace

// Screen text goes through here byte by byte, so each byte's UTF-8 form is looked up, not
// worked out: the table is made once, when the screen is.
ScreenGlyphs::ScreenGlyphs(const CodePage& code_page) {
    for (std::size_t byte = 0; byte < utf8_.size(); ++byte)
        utf8_[byte] = utf8_of_glyph(glyph_of(code_page, static_cast<unsigned char>(byte)));
}

void ScreenGlyphs::append_as_utf8(std::string& out, std::string_view text) const {
    const std::size_t start = out.size();
    // Room for the longest form of every byte; a glyph stores all three bytes and moves on by
    // its own length, plain ASCII is one store.
    out.resize(start + text.size() * max_utf8_length);
    char* at = out.data() + start;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= low_glyphs.size() && byte < delete_byte) {
            *at++ = c;
            continue;
        }
        const Utf8& code = utf8_[byte];
        at[0] = code.bytes[0];
        at[1] = code.bytes[1];
        at[2] = code.bytes[2];
        at += code.length;
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
}

} // namespace morvile
