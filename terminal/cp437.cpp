// The code page 437 glyphs as UTF-8.
#include "terminal/cp437.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace morvile {
namespace {

// Bytes 0x00 to 0x1F, then 0x7F, then 0x80 to 0xFF; the rest is ASCII.
constexpr std::array<char16_t, 32> low_glyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char16_t delete_glyph = 0x2302;
constexpr std::array<char16_t, 128> high_glyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr unsigned char first_high = 0x80;
constexpr unsigned char delete_byte = 0x7F;

constexpr char32_t glyph_of(unsigned char byte) {
    if (byte < low_glyphs.size())
        return low_glyphs[byte];
    if (byte == delete_byte)
        return delete_glyph;
    if (byte >= first_high)
        return high_glyphs[byte - first_high];
    return byte;
}

// Every glyph of the code page lies below U+FFFF, so three bytes hold its UTF-8 form.
constexpr std::size_t max_utf8_length = 3;

struct Utf8 {
    std::array<char, max_utf8_length> bytes{};
    std::uint8_t length = 0;
};

constexpr Utf8 utf8_of_glyph(char32_t c) {
    Utf8 code;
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

// Screen text goes through here byte by byte, so each byte's UTF-8 form is looked up, not
// worked out.
constexpr std::array<Utf8, 256> utf8_table = [] {
    std::array<Utf8, 256> table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte)
        table[byte] = utf8_of_glyph(glyph_of(static_cast<unsigned char>(byte)));
    return table;
}();

} // namespace

void append_cp437_as_utf8(std::string& out, std::string_view cp437) {
    const std::size_t start = out.size();
    // Room for the longest form of every byte; a glyph stores all three bytes and moves on by
    // its own length, plain ASCII is one store.
    out.resize(start + cp437.size() * max_utf8_length);
    char* at = out.data() + start;
    for (const char c : cp437) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= low_glyphs.size() && byte < delete_byte) {
            *at++ = c;
            continue;
        }
        const Utf8& code = utf8_table[byte];
        at[0] = code.bytes[0];
        at[1] = code.bytes[1];
        at[2] = code.bytes[2];
        at += code.length;
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
}

} // namespace morvile
