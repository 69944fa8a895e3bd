// Each byte's UTF-8 form, worked out once from the code page; typed text mapped back through it.
#include "find/screen_text.hpp"

#include "dos/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace morvile {
namespace {

constexpr unsigned char first_printable = 0x20;
constexpr unsigned char delete_byte = 0x7F;
constexpr std::string_view control_shown = "_";

// The byte length of the well-formed UTF-8 character at the start of `text`; 0 where none
// starts there.
std::size_t character_length(std::string_view text) {
    if (text.empty())
        return 0;
    if (static_cast<unsigned char>(text[0]) < 0x80)
        return 1;
    return decode_utf8(text).length;
}

// A decoded character that a terminal would take for a control (C0, DEL, C1).
bool is_control_character(std::string_view utf8) {
    if (utf8.size() == 1) {
        const auto c = static_cast<unsigned char>(utf8[0]);
        return c < first_printable || c == delete_byte;
    }
    // U+0080 to U+009F: C2 80 to C2 9F.
    return utf8.size() == 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
           static_cast<unsigned char>(utf8[1]) < 0xA0;
}

} // namespace

ScreenText::ScreenText(const CodePageDecoder& decode) {
    for (std::size_t byte = 0; byte < forms_.size(); ++byte) {
        std::string utf8;
        const auto b = static_cast<unsigned char>(byte);
        if (b >= first_printable && b != delete_byte) {
            const char one = static_cast<char>(b);
            decode(utf8, std::string_view(&one, 1));
        }
        if (utf8.empty() || utf8.size() > forms_[byte].bytes.size() ||
            character_length(utf8) != utf8.size() || is_control_character(utf8))
            utf8 = control_shown;
        Form& form = forms_[byte];
        form.length = utf8.size();
        for (std::size_t i = 0; i < utf8.size(); ++i)
            form.bytes[i] = utf8[i];
    }
}

void ScreenText::append(std::string& out, std::string_view bytes) const {
    for (const char c : bytes) {
        const Form& form = forms_[static_cast<unsigned char>(c)];
        out.append(form.bytes.data(), form.length);
    }
}

std::optional<char> ScreenText::byte_of(std::string_view character) const {
    for (std::size_t byte = first_printable; byte < forms_.size(); ++byte) {
        const Form& form = forms_[byte];
        // A byte shown as "_" for being a control stands for no typed character but "_".
        if (byte == delete_byte)
            continue;
        if (std::string_view(form.bytes.data(), form.length) == character)
            return static_cast<char>(byte);
    }
    return std::nullopt;
}

std::optional<std::string> ScreenText::encode(std::string_view utf8) const {
    std::string bytes;
    bytes.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t length = character_length(utf8);
        if (length == 0)
            return std::nullopt;
        const std::optional<char> byte = byte_of(utf8.substr(0, length));
        if (!byte)
            return std::nullopt;
        bytes.push_back(*byte);
        utf8.remove_prefix(length);
    }
    return bytes;
}

void ScreenText::encode_lossy(std::string& out, std::string_view utf8) const {
    while (!utf8.empty()) {
        const auto c = static_cast<unsigned char>(utf8[0]);
        const Form& same = forms_[c];
        // Printable ASCII is itself in every code page that has it so.
        if (c >= first_printable && c < delete_byte && same.length == 1 &&
            same.bytes[0] == utf8[0]) {
            out.push_back(utf8[0]);
            utf8.remove_prefix(1);
            continue;
        }
        const std::size_t length = std::max<std::size_t>(character_length(utf8), 1);
        out.push_back(byte_of(utf8.substr(0, length)).value_or(static_cast<char>(delete_byte)));
        utf8.remove_prefix(length);
    }
}

} // namespace morvile
