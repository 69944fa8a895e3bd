// MS-DOS 8.3 names held inline, and their ASCII case rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvile {

// An MS-DOS 8.3 name with its dot: at most 12 bytes, kept inline so that entries cost no
// allocation. Bytes are in the disks' code page.
class ShortName {
public:
    static constexpr std::size_t capacity = 12;

    constexpr ShortName() = default;
    // A longer text is cut at the capacity; callers that can meet one check `fits` first.
    constexpr ShortName(std::string_view text) {
        length_ = static_cast<std::uint8_t>(text.size() < capacity ? text.size() : capacity);
        for (std::size_t i = 0; i < length_; ++i)
            bytes_[i] = text[i];
    }

    static constexpr bool fits(std::string_view text) { return text.size() <= capacity; }

    constexpr std::string_view view() const { return {bytes_.data(), length_}; }

    // For a disk reader that builds a name where it is kept, with no copy: it writes at most
    // `capacity` bytes at `bytes_to_fill()` of an empty name, then says how many.
    char* bytes_to_fill() { return bytes_.data(); }
    void set_filled(std::size_t length) {
        length_ = static_cast<std::uint8_t>(length < capacity ? length : capacity);
    }
    constexpr std::size_t size() const { return length_; }
    constexpr bool empty() const { return length_ == 0; }
    constexpr bool is_dot_or_dot_dot() const { return view() == "." || view() == ".."; }

    friend constexpr bool operator==(const ShortName& a, const ShortName& b) {
        return a.view() == b.view();
    }

private:
    std::array<char, capacity> bytes_{};
    std::uint8_t length_ = 0;
};

// A DOS path is looked up with ASCII case ignored: the names the program makes are already
// upper-cased by the code page's rule, and a disk's own names are matched as stored, so a
// letter from 80h up is never folded here.
constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A name or path with its ASCII letters upper-cased, as MS-DOS keys it. Inline: it is on the
// path of every host name.
inline std::string to_ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        c = ascii_upper(c);
    return upper;
}

// ASCII case is ignored, as MS-DOS ignores it when it looks a name up.
bool same_dos_name(std::string_view a, std::string_view b);

} // namespace morvile
