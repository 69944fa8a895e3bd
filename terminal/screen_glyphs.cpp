// The screen's glyphs of the code page's bytes, as UTF-8.
#include "terminal/screen_glyphs.hpp"

#include <bit>
#include <cstddef>
#include <cstring>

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
constexpr unsigned char first_plain = 0x20;

constexpr bool is_plain(unsigned char byte) {
    return byte >= first_plain && byte < delete_byte;
}

constexpr std::uint64_t each_byte = 0x0101010101010101;
constexpr std::uint64_t high_bits = each_byte * 0x80;

// The high bit of every byte of `word` that is not plain ASCII (20h to 7Eh): from 80h up, below
// 20h, or 7Fh. Each byte is tested on its low seven bits, whose sums stay below 100h, so no
// carry runs into the next byte and every mark is exact.
constexpr std::uint64_t not_plain(std::uint64_t word) {
    const std::uint64_t low = word & ~high_bits;
    const std::uint64_t from_space = low + each_byte * (0x80 - first_plain);
    const std::uint64_t is_delete = low + each_byte;
    return (word | ~from_space | is_delete) & high_bits;
}

// Words hold text in its order whatever the machine's: its first byte in the low eight bits.
std::uint64_t load_word(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t turned = 0;
        for (std::size_t i = 0; i < sizeof word; ++i)
            turned |= ((word >> (8 * i)) & 0xFF) << (8 * (sizeof word - 1 - i));
        word = turned;
    }
    return word;
}

void store_word(char* at, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big)
        word = load_word(reinterpret_cast<const char*>(&word));
    std::memcpy(at, &word, sizeof word);
}

constexpr std::size_t word_bytes = sizeof(std::uint64_t);

// The low `bytes` bytes of a word, fewer than eight.
constexpr std::uint64_t low_bytes(std::size_t bytes) {
    return (std::uint64_t{1} << (8 * bytes)) - 1;
}

std::size_t first_marked_byte(std::uint64_t marks) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

std::size_t last_marked_byte(std::uint64_t marks) {
    return (63 - static_cast<std::size_t>(std::countl_zero(marks))) / 8;
}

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

// Each byte's UTF-8 form is looked up, not worked out: the table is made once, when the screen
// is.
ScreenGlyphs::ScreenGlyphs(const CodePage& code_page) {
    for (std::size_t byte = 0; byte < utf8_.size(); ++byte)
        utf8_[byte] = utf8_of_glyph(glyph_of(code_page, static_cast<unsigned char>(byte)));
}

void ScreenGlyphs::append_as_utf8(std::string& out, std::string_view text) const {
    const std::size_t start = out.size();
    out.resize(start + room_for(text.size()));
    char* const end = write_utf8(text, out.data() + start);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// Most of a line is plain ASCII (a tree line's name, its padding, its size), so eight bytes
// are taken at a time and stored as they are; where a word holds a byte that is not plain, the
// store is kept up to that byte, the byte is looked up, and the next word is taken from the
// byte after it. The last few bytes are the end of the line's last word, shifted into place.
char* ScreenGlyphs::write_words(const char* in, const char* end, const char* text_start,
                                char* out) const {
    while (static_cast<std::size_t>(end - in) >= word_bytes) {
        const std::uint64_t word = load_word(in);
        store_word(out, word);
        const std::uint64_t marks = not_plain(word);
        if (marks == 0) {
            in += word_bytes;
            out += word_bytes;
            continue;
        }
        const std::size_t plain = first_marked_byte(marks);
        in += plain;
        out += plain;
        out = put(out, static_cast<unsigned char>(*in++));
    }
    const auto left = static_cast<std::size_t>(end - in);
    if (left != 0 && static_cast<std::size_t>(end - text_start) >= word_bytes) {
        const std::uint64_t word = load_word(end - word_bytes) >> (8 * (word_bytes - left));
        if ((not_plain(word) & low_bytes(left)) == 0) {
            store_word(out, word);
            return out + left;
        }
    }
    for (; in != end; ++in) {
        const auto byte = static_cast<unsigned char>(*in);
        if (is_plain(byte)) {
            *out++ = *in;
            continue;
        }
        out = put(out, byte);
    }
    return out;
}

char* ScreenGlyphs::write_utf8(std::string_view text, char* out) const {
    return write_words(text.data(), text.data() + text.size(), text.data(), out);
}

char* ScreenGlyphs::write_line_utf8(std::string_view text, char* out, LineHead& last) const {
    const char* const start = text.data();
    const char* const end = start + text.size();
    if (text.size() < word_bytes)
        return write_words(start, end, start, out);
    const std::uint64_t first = load_word(start);
    const std::uint64_t marks = not_plain(first);
    if (marks == 0)
        return write_words(start, end, start, out);
    const std::size_t head = last_marked_byte(marks) + 1;
    const std::uint64_t bytes = head == word_bytes ? first : first & low_bytes(head);
    if (head == last.length_ && bytes == last.bytes_) {
        // The room holds three bytes for each of the line's eight or more.
        std::memcpy(out, last.utf8_.data(), last.utf8_.size());
        out += last.utf8_length_;
    } else {
        char* const head_out = out;
        out = write_words(start, start + head, start, out);
        last.bytes_ = bytes;
        last.length_ = head;
        last.utf8_length_ = static_cast<std::size_t>(out - head_out);
        std::memcpy(last.utf8_.data(), head_out, last.utf8_length_);
    }
    return write_words(start + head, end, start, out);
}

} // namespace morvile
