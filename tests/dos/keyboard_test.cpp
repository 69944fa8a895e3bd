// The typed-number rule and the number read over lines.
#include "dos/line_keyboard.hpp"
#include "dos/typed_number.hpp"

#include "dos/failure.hpp"
#include "tests/support/fakes.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace morvile::testing {
namespace {

std::optional<std::int32_t> parsed(std::string_view word) {
    try {
        return parse_typed_number(word);
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code, code::bad_number);
        return std::nullopt;
    }
}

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
    for (const auto& [word, expected] : cases)
        EXPECT_EQ(parsed(word), expected) << word;
}

struct Typed {
    ScriptLines lines;
    LineKeyboard keyboard{lines};
    explicit Typed(std::vector<std::string> typed) : lines(std::move(typed)) {}
};

TEST(LineKeyboard, SkipsBlanksAcrossLinesAndKeepsTheRestOfTheLine) {
    Typed typed({"", "   ", " 1 5\t", "\r", "3 0", "  42"});
    EXPECT_EQ(typed.keyboard.read_number(), 1);
    EXPECT_EQ(typed.keyboard.read_number(), 5);
    EXPECT_EQ(typed.keyboard.read_number(), 3);
    EXPECT_EQ(typed.keyboard.read_number(), 0);
    EXPECT_EQ(typed.keyboard.read_number(), 42);
    // The end of input reads as 0, however often it is asked.
    EXPECT_EQ(typed.keyboard.read_number(), 0);
    EXPECT_EQ(typed.keyboard.read_number(), 0);
}

TEST(LineKeyboard, ABadWordFailsAndControlBytesSeparateWords) {
    Typed typed({"7\x01"
                 "8",
                 "12a 3"});
    EXPECT_EQ(typed.keyboard.read_number(), 7);
    EXPECT_EQ(typed.keyboard.read_number(), 8);
    EXPECT_THROW(typed.keyboard.read_number(), Failure);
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
