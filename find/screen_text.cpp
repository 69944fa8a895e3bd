// Each byte's UTF-8 form, worked out once from the code page; typed text mapped back through it.
#include "find/screen_text.hpp"

#include "dos/utf8.hpp"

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

std::optional<std::string> ScreenText::encode(std::string_view utf8) const {
    std::string bytes;
    bytes.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t length = character_length(utf8);
        if (length == 0)
            return std::nullopt;
        const std::string_view character = utf8.substr(0, length);
        utf8.remove_prefix(length);
        bool found = false;
        for (std::size_t byte = first_printable; byte < forms_.size() && !found; ++byte) {
            const Form& form = forms_[byte];
            // A byte shown as "_" for being a control stands for no typed character but "_".
            if (byte == delete_byte)
                continue;
            if (std::string_view(form.bytes.data(), form.length) == character) {
                bytes.push_back(static_cast<char>(byte));
                found = true;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return bytes;
}

} // namespace morvile
