// The MS-DOS code pages of the disks: what each byte of a name is, and its upper case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvile {

namespace code_page_data {
struct Table;
}

// One MS-DOS code page, as the tables generated from glibc's iconv give it. Below 80h every
// supported code page is ASCII, and its bytes B3h, C0h, C3h and C4h are the tree's glyphs, so a
// report reads the same in each; they differ in the letters from 80h up. A small value: copy it.
class CodePage {
public:
    static constexpr unsigned default_number = 437;

    // Code page 437, the PC's own.
    CodePage();

    // The supported code page of that number; nullopt for any other.
    static std::optional<CodePage> numbered(unsigned number);
    // The code page a setting names ("850"), decimal digits only; nullopt for anything else.
    static std::optional<CodePage> named(std::string_view setting);
    // The code page of MORVILE_CODEPAGE's value: 437 where it is unset (nullptr) or empty, else
    // as `named`.
    static std::optional<CodePage> of_setting(const char* setting);
    // The numbers of the supported code pages, in ascending order.
    static std::span<const unsigned> supported();

    unsigned number() const;
    // The character of a byte: the byte itself below 80h, the code page's from 80h up; nullopt
    // for a byte that the code page leaves undefined.
    std::optional<char32_t> character(std::uint8_t byte) const;
    // The byte that holds a character; nullopt where the code page has none. Below 80h only
    // ASCII itself.
    std::optional<std::uint8_t> byte_of(char32_t character) const;
    // MS-DOS's upper case of a byte in this code page: ü to Ü where the code page holds the
    // capital, à to A where it does not, anything else unchanged. Inline: every byte of every
    // host name goes through it.
    std::uint8_t upper(std::uint8_t byte) const { return upper_[byte]; }

    friend bool operator==(const CodePage& a, const CodePage& b) { return a.table_ == b.table_; }

private:
    explicit CodePage(std::size_t table);

    std::size_t table_;
    const std::uint8_t* upper_;
};

// The text that says an unsupported setting of MORVILE_CODEPAGE and names the supported ones,
// without the program's name and a line end.
std::string unsupported_code_page_text(std::string_view setting);

} // namespace morvile
