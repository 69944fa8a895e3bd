// The typed-number rule and the number read over lines.
#include "dos/line_keyboard.hpp"
#include "dos/typed_number.hpp"

#include "dos/failure.hpp"
#include "tests/support/failure_text.hpp"
#include "tests/support/fakes.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace morvile::testing {
namespace {

TEST(TypedNumber, AcceptsSignedDecimalAndDollarHexOnly) {
    const std::string thirty_two_zeros(32, '0');
    const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
        {"0", 0},
        {"007", 7},
        {"+5", 5},
        {"-1", -1},
        {"65537", 65537},
        {"2147483647", 2147483647},
        {"-2147483647", -2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$10", 16},
        {"$ff", 255},
        {"$FFFFFFFF", -1},
        {"$100000000", std::nullopt},
        {"-$10", -16},
        {"$", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"$1G", std::nullopt},
        {"--1", std::nullopt},
        {"\xE9", std::nullopt},
        // Only the first 32 characters of a word count.
        {thirty_two_zeros + "123", 0},
        {"000000000000000000000000000000"
         "12x",
         12},
    };
    for (const auto& [word, expected] : cases) {
        const auto parse = [&word] { return parse_typed_number(word); };
        if (expected)
            EXPECT_EQ(parse(), *expected) << word;
        else
            EXPECT_TRUE(expect_failure(parse, code::bad_number, place::number_read)) << word;
    }
}

struct Typed {
    ScriptLines lines;
    LineKeyboard keyboard{lines};
    Typed(std::vector<std::string> typed, std::size_t piece) : lines(std::move(typed), piece) {}
};

// Pieces of a line at a time, three bytes, one byte: where the input is cut changes nothing.
class PiecesOfInput : public ::testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(LineKeyboard, PiecesOfInput, ::testing::Values(0, 3, 1));

TEST_P(PiecesOfInput, SkipsBlanksAcrossLinesAndKeepsTheRestOfTheLine) {
    Typed typed({"", "   ", " 1 5\t", "\r", "3 0", "  42"}, GetParam());
    EXPECT_EQ(typed.keyboard.read_number(), 1);
    EXPECT_EQ(typed.keyboard.read_number(), 5);
    EXPECT_EQ(typed.keyboard.read_number(), 3);
    EXPECT_EQ(typed.keyboard.read_number(), 0);
    EXPECT_EQ(typed.keyboard.read_number(), 42);
    // The end of input reads as 0, however often it is asked.
    EXPECT_EQ(typed.keyboard.read_number(), 0);
    EXPECT_EQ(typed.keyboard.read_number(), 0);
}

TEST_P(PiecesOfInput, ABadWordFailsAndControlBytesSeparateWords) {
    Typed typed({"7\x01"
                 "8",
                 "12a 3"},
                GetParam());
    EXPECT_EQ(typed.keyboard.read_number(), 7);
    EXPECT_EQ(typed.keyboard.read_number(), 8);
    EXPECT_TRUE(expect_failure([&] { typed.keyboard.read_number(); }, code::bad_number,
                               place::number_read));
}

// A word longer than the characters that count gives its number at once; a word that fails
// fails at its first wrong character; either way the next read begins behind the word.
TEST_P(PiecesOfInput, TheNextReadBeginsBehindALongOrFailedWord) {
    const std::string zeros(31, '0');
    Typed typed({zeros + "5" + std::string(100, 'x') + " 6", "12a" + std::string(100, '7'), "+ 9",
                 "-" + zeros + "4 $" + zeros + "1"},
                GetParam());
    EXPECT_EQ(typed.keyboard.read_number(), 5);
    EXPECT_EQ(typed.keyboard.read_number(), 6);
    EXPECT_THROW(typed.keyboard.read_number(), Failure);
    EXPECT_THROW(typed.keyboard.read_number(), Failure);
    EXPECT_EQ(typed.keyboard.read_number(), 9);
    EXPECT_EQ(typed.keyboard.read_number(), 0); // "-" and 31 zeros count, the 4 does not
    EXPECT_EQ(typed.keyboard.read_number(), 0); // "$" and 31 zeros
    EXPECT_EQ(typed.keyboard.read_number(), 0); // the end of input
}

// Input that never ends its word or its blanks: a number is read only as far as it counts, and
// blanks are let go as they come, so neither a word nor a line is ever held whole.
class EndlessInput final : public LineSource {
public:
    static constexpr std::size_t piece_bytes = 4096;

    // `pieces` pieces of `fill`, then `after`, then the end of input.
    EndlessInput(char fill, std::size_t pieces, std::string after)
        : piece_(piece_bytes, fill), after_(std::move(after)), left_(pieces) {}
    std::string_view read_some() override {
        ++handed;
        if (left_ > 0) {
            --left_;
            return piece_;
        }
        if (after_given_)
            return {};
        after_given_ = true;
        return after_;
    }
    std::size_t handed = 0;

private:
    std::string piece_;
    std::string after_;
    std::size_t left_;
    bool after_given_ = false;
};

TEST(LineKeyboard, ReadsNoFurtherThanTheNumberCounts) {
    constexpr std::size_t a_gigabyte = (std::size_t{1} << 30) / EndlessInput::piece_bytes;
    EndlessInput digits('7', a_gigabyte, "");
    LineKeyboard on_digits(digits);
    EXPECT_THROW(on_digits.read_number(), Failure);
    EXPECT_EQ(digits.handed, 1u);

    EndlessInput zeros('0', a_gigabyte, "");
    LineKeyboard on_zeros(zeros);
    EXPECT_EQ(on_zeros.read_number(), 0);
    EXPECT_EQ(zeros.handed, 1u);

    // 64 MiB of blanks are let go as they come; the fake holds one piece of them.
    constexpr std::size_t blank_pieces = (std::size_t{64} << 20) / EndlessInput::piece_bytes;
    EndlessInput blanks(' ', blank_pieces, "\t12 ");
    LineKeyboard on_blanks(blanks);
    EXPECT_EQ(on_blanks.read_number(), 12);
    EXPECT_EQ(on_blanks.read_number(), 0);
    EXPECT_EQ(blanks.handed, blank_pieces + 2);
}

TEST(LineKeyboard, FlushesBeforeEveryRead) {
    ScriptLines lines({"1 2"});
    int flushes = 0;
    LineKeyboard keyboard(lines, [&] { ++flushes; });
    keyboard.read_number();
    keyboard.read_number();
    EXPECT_EQ(flushes, 2);
}

} // namespace
} // namespace morvile::testing
