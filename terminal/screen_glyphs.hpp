// The disks' code page shown as UTF-8, as the PC text screen shows its bytes.
#pragma once

#include "dos/code_page.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace morvile {

// The UTF-8 form of the last line's head: its bytes up to the last glyph among its first eight.
// A tree line's glyphs all stand there, and the lines of one folder share them.
class LineHead {
public:
    static constexpr std::size_t most_bytes = 8;

private:
    friend class ScreenGlyphs;

    std::uint64_t bytes_ = 0; // the head's bytes, the first in the low byte; the rest zero
    std::size_t length_ = 0;  // 0: none yet
    std::array<char, 3 * most_bytes> utf8_{};
    std::size_t utf8_length_ = 0;
};

// Each byte of a code page as the character the PC text screen shows for it, in UTF-8: the
// code page's letters and signs from 80h up, and below 20h and at 7Fh the glyphs that every PC
// font gives the control bytes, so no name on a disk can send an escape sequence to the
// terminal. A byte that the code page leaves undefined shows as U+FFFD.
class ScreenGlyphs {
public:
    explicit ScreenGlyphs(const CodePage& code_page = CodePage());

    // Appends the UTF-8 form of `text`, bytes of the code page.
    void append_as_utf8(std::string& out, std::string_view text) const;

    // Every glyph lies below U+FFFF, so three bytes hold its UTF-8 form.
    static constexpr std::size_t max_utf8_length = 3;

    // The room `write_utf8` needs for `bytes` bytes of text: their longest form, and a word
    // more, as whole words are stored.
    static constexpr std::size_t room_for(std::size_t bytes) {
        return bytes * max_utf8_length + sizeof(std::uint64_t);
    }

    // Writes the UTF-8 form of `text` at `out`, which has `room_for(text.size())` bytes, and
    // returns the end of what it wrote; bytes past that end, within the room, may have been
    // written over.
    char* write_utf8(std::string_view text, char* out) const;
    // The same for one line of many alike, `last` holding the previous line's head: a head the
    // same as the last one is copied, not looked up again.
    char* write_line_utf8(std::string_view text, char* out, LineHead& last) const;

    struct Utf8 {
        std::array<char, max_utf8_length> bytes{};
        std::uint8_t length = 0;
    };

private:
    // The UTF-8 form of [in, end), a part of the text that starts at `text_start`.
    char* write_words(const char* in, const char* end, const char* text_start, char* out) const;

    // One byte's glyph at `out`: its three bytes and its length stored as one word, the glyph's
    // length counted.
    char* put(char* out, unsigned char byte) const {
        const Utf8& code = utf8_[byte];
        std::memcpy(out, &code, sizeof code);
        return out + code.length;
    }

    std::array<Utf8, 256> utf8_;
};

} // namespace morvile
