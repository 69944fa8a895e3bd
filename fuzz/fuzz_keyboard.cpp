// The keyboard's number reader on arbitrary typed bytes: every read gives a number or the
// bad-number failure, and each number is the one an independent reading of the same token gives.

#include "dos/failure.hpp"
#include "dos/line_keyboard.hpp"
#include "dos/typed_number.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morvile::Failure;

// The typed bytes in pieces as a terminal or a pipe may hand them over: cut after every line
// end, and within a line after a number of bytes that the input's size picks, so numbers and
// blanks fall across the cuts.
class TypedPieces final : public morvile::LineSource {
public:
    explicit TypedPieces(std::string_view text) : text_(text), most_(text.size() % 7 + 1) {}
    std::string_view read_some() override {
        if (text_.empty())
            return {};
        std::size_t length = std::min(most_, text_.size());
        const auto line_end = text_.substr(0, length).find('\n');
        if (line_end != std::string_view::npos)
            length = line_end + 1;
        const std::string_view piece = text_.substr(0, length);
        text_.remove_prefix(length);
        return piece;
    }

private:
    std::string_view text_;
    std::size_t most_;
};

bool separates(unsigned char c) {
    return c <= 0x20;
}

std::vector<std::string> tokens_of(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    for (const char c : text) {
        if (separates(static_cast<unsigned char>(c))) {
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        tokens.push_back(current);
    return tokens;
}

// The rule read afresh from its statement, without looking at the reader's code: digits are
// checked by class first, then the value is built in 128 bits with no overflow to watch for.
std::optional<std::int32_t> reference_number(std::string token) {
    if (token.size() > 32)
        token.resize(32);
    std::size_t at = 0;
    bool negative = false;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) {
        negative = token[at] == '-';
        ++at;
    }
    const bool hex = at < token.size() && token[at] == '$';
    if (hex)
        ++at;
    const std::string digits = token.substr(at);
    if (digits.empty())
        return std::nullopt;
    unsigned __int128 value = 0;
    for (const char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a') + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A') + 10;
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
    }
    // At most 31 hex or 32 decimal digits: 128 bits never overflow here.
    const unsigned __int128 limit = hex ? 0xFFFFFFFFull : 0x7FFFFFFFull;
    if (value > limit)
        return std::nullopt;
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative)
        bits = ~bits + 1u;
    return static_cast<std::int32_t>(bits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TypedPieces pieces(text);
    std::size_t reads_begun = 0;
    morvile::LineKeyboard keyboard(pieces, [&] { ++reads_begun; });

    const std::vector<std::string> tokens = tokens_of(text);
    for (std::size_t i = 0; i <= tokens.size(); ++i) {
        std::optional<std::int32_t> got;
        try {
            got = keyboard.read_number();
        } catch (const Failure& failure) {
            FUZZ_CHECK(failure.code == morvile::code::bad_number,
                       "a read failed with another code");
            FUZZ_CHECK(!failure.place.empty(), "a failure without a place");
        }
        FUZZ_CHECK(reads_begun == i + 1, "the flush before a read was not called once per read");
        // Past the last token the input has ended, which reads as 0.
        const std::optional<std::int32_t> expected =
            i < tokens.size() ? reference_number(tokens[i]) : std::optional<std::int32_t>(0);
        FUZZ_CHECK(got.has_value() == expected.has_value(), "accepted and rejected disagree");
        if (got)
            FUZZ_CHECK(*got == *expected, "the value differs from the reference reading");
    }
    // The end of input stays the end.
    FUZZ_CHECK(keyboard.read_number() == 0, "a read after the end of input gave a number");
    return 0;
}
