// The line builder: pieces, padded names and numbers, against the same line made as a string.
#include "tree/tree_lines.hpp"

#include "dos/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace morvile {
namespace {

// The line as the builder promises it: every piece in turn, cut at the capacity.
struct PlainLine {
    std::string text;

    void append(std::string_view piece) { text.append(piece); }
    void pad_name(std::string_view name, std::uint16_t width) {
        text.append(name);
        text.append(name.size() <= std::size_t{width} + 1 ? width + 1 - name.size() : 1, ' ');
    }
    void number(std::int64_t value, std::size_t width) {
        const std::string digits(Decimal(value).view());
        if (digits.size() < width)
            text.append(width - digits.size(), ' ');
        text.append(digits);
    }
    std::string view() const { return text.substr(0, LineBuilder::capacity); }
};

// Lines of random pieces, of every length up to past the capacity, so that each piece is cut at
// every place: pieces of 0 to 40 bytes, names padded to narrow and wide columns, numbers of
// every sign and size in fields of 0 to 20 columns.
TEST(LineBuilder, EveryPieceGoesInWholeOrCutAtTheCapacity) {
    const std::vector<std::int64_t> numbers = {0,         7,          9,          10,          1455,
                                               9'999'999, 10'000'000, 99'999'999, 100'000'000, -1,
                                               -12'345,   INT64_MAX,  INT64_MIN};
    std::mt19937 random(7);
    const std::string letters = "\xB3\xC3\xC4 ABCXYZ019~.";
    LineBuilder line;
    for (int round = 0; round < 20000; ++round) {
        line.clear();
        PlainLine plain;
        const int pieces = static_cast<int>(random() % 12);
        for (int i = 0; i < pieces; ++i) {
            std::string piece(random() % 41, ' ');
            for (char& c : piece)
                c = letters[random() % letters.size()];
            switch (random() % 3) {
            case 0:
                line.append(piece);
                plain.append(piece);
                break;
            case 1: {
                const auto width = static_cast<std::uint16_t>(random() % 2 == 0 ? 8 + random() % 12
                                                                                : random() % 60);
                line.pad_name(piece, width);
                plain.pad_name(piece, width);
                break;
            }
            default: {
                const std::int64_t value = random() % 2 == 0
                                               ? numbers[random() % numbers.size()]
                                               : static_cast<std::int64_t>(random() % 100'000);
                const std::size_t width = random() % 21;
                line.number(value, width);
                plain.number(value, width);
            }
            }
            ASSERT_EQ(std::string(line.view()), plain.view()) << round << " " << i;
        }
    }
}

TEST(LineBuilder, FileLineHasItsSizeInTheSizeColumn) {
    LineBuilder line;
    line.append("\xB3 ");
    line.append("\xC3\xC4");
    line.pad_name("README.TXT", 16);
    line.number(1455, size_field_width);
    EXPECT_EQ(line.view(), "\xB3 \xC3\xC4README.TXT" + std::string(10, ' ') + "1455");
    line.clear();
    line.pad_name("A", 12);
    line.number(0, size_field_width);
    EXPECT_EQ(line.view(), "A" + std::string(18, ' ') + "0");
}

} // namespace
} // namespace morvile
