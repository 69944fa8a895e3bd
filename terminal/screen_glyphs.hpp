// The disks' code page shown as UTF-8, as the PC text screen shows its bytes.
#pragma once

#include "dos/code_page.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvile {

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

    struct Utf8 {
        std::array<char, max_utf8_length> bytes{};
        std::uint8_t length = 0;
    };

private:
    std::array<Utf8, 256> utf8_;
};

} // namespace morvile
