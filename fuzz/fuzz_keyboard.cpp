// The keyboard's number reader on arbitrary typed bytes: every read gives a number or the
// bad-number failure, and each number is the one an independent reading of the same token gives.

#include "dos/failure.hpp"
#include "dos/line_keyboard.hpp"
#include "dos/typed_number.hpp"
#include "fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morvile::Failure;

class ScriptLines final : public morvile::LineSource {
public:
    explicit ScriptLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    bool read_line(std::string& line) override {
        if (next_ == lines_.size())
            return false;
        line = lines_[next_++];
        return true;
    }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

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
    ScriptLines lines(split_lines(text));
    std::size_t reads_begun = 0;
    morvile::LineKeyboard keyboard(lines, [&] { ++reads_begun; });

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
