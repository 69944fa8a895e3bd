// Report bytes as UTF-8 for the screen and the exports, and typed text as report bytes.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvile {

// What a code page gives: the UTF-8 form of its text. Everything else is worked out from it, so
// another code page is one more such function.
using CodePageDecoder = std::function<void(std::string& out, std::string_view bytes)>;

class ScreenText {
public:
    explicit ScreenText(const CodePageDecoder& decode);

    // Appends the UTF-8 form of report bytes. A control byte, which no name holds, is shown as
    // "_", as the catalogue shows one, so nothing read reaches a terminal as a control sequence.
    void append(std::string& out, std::string_view bytes) const;

    // Typed UTF-8 text as the code page's bytes; nullopt where a character has no byte in it
    // (or the text is no UTF-8), so such a pattern matches nothing.
    std::optional<std::string> encode(std::string_view utf8) const;
    // The same added to `out`, where a character the code page lacks (or bytes that are no
    // UTF-8) become DEL, which no name and no pattern holds: for matching a long name.
    void encode_lossy(std::string& out, std::string_view utf8) const;

private:
    std::optional<char> byte_of(std::string_view character) const;

    struct Form {
        std::array<char, 4> bytes{};
        std::size_t length = 0;
    };
    std::array<Form, 256> forms_{};
};

} // namespace morvile
