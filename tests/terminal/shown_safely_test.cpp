// Names from disks and lists on standard error: whatever their bytes, one line that paints
// nothing.
#include "terminal/shown_safely.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvile {
namespace {

TEST(ShownSafely, ControlsAndBytesThatAreNoCharacterAreEscaped) {
    using namespace std::string_literals;
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"GAME.IMG", "GAME.IMG"},
        {"Müller 日本.img", "Müller 日本.img"},
        {"a\x1b[31mred\nmorvile: forged", "a\\x1B[31mred\\x0Amorvile: forged"},
        {"tab\there\rdel\x7f", "tab\\x09here\\x0Ddel\\x7F"},
        {"nul\0end"s, "nul\\x00end"},
        {"c1 \xc2\x9b"
         "2J",
         "c1 \\xC2\\x9B2J"},                  // U+009B, the one-character CSI
        {"nbsp \xc2\xa0.", "nbsp \xc2\xa0."}, // U+00A0 is no control
        {"raw \x9b"
         "2J",
         "raw \\x9B2J"},                              // a stray byte, CSI to an 8-bit terminal
        {"cut \xe6\x97", "cut \\xE6\\x97"},           // a character cut short
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"}, // "/" in two bytes
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_safely(c.bytes), c.shown) << c.shown;
}

} // namespace
} // namespace morvile
