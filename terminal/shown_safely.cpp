#include "terminal/shown_safely.hpp"

#include "dos/utf8.hpp"

namespace morvile {
namespace {

constexpr char32_t first_c1 = 0x80;
constexpr char32_t past_c1 = 0xA0;

void escape(std::string& out, unsigned char byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
}

} // namespace

std::string shown_safely(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto byte = static_cast<unsigned char>(bytes[0]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F)
                escape(out, byte);
            else
                out.push_back(static_cast<char>(byte));
            bytes.remove_prefix(1);
            continue;
        }
        const Utf8Char c = decode_utf8(bytes);
        if (c.length == 0 || (c.character >= first_c1 && c.character < past_c1)) {
            // A C1 control's bytes, or a stray byte, each as itself.
            const std::size_t length = c.length == 0 ? 1 : c.length;
            for (std::size_t i = 0; i < length; ++i)
                escape(out, static_cast<unsigned char>(bytes[i]));
            bytes.remove_prefix(length);
            continue;
        }
        out.append(bytes.substr(0, c.length));
        bytes.remove_prefix(c.length);
    }
    return out;
}

} // namespace morvile
