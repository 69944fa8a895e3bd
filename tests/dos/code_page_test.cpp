// The code pages: which are there, what the report's bytes are in each, the way back from a
// character to its byte, and MS-DOS's upper case.
#include "dos/code_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace morvile {
namespace {

CodePage page(unsigned number) {
    const auto found = CodePage::numbered(number);
    EXPECT_TRUE(found) << number;
    return found.value_or(CodePage());
}

TEST(CodePage, TheCodePagesOfMsDosAreThere) {
    const auto supported = CodePage::supported();
    const std::set<unsigned> numbers(supported.begin(), supported.end());
    for (unsigned number :
         {437u, 737u, 850u, 852u, 855u, 857u, 860u, 861u, 862u, 863u, 865u, 866u, 869u}) {
        EXPECT_EQ(numbers.count(number), 1u) << number;
        EXPECT_EQ(page(number).number(), number);
    }
    EXPECT_TRUE(std::is_sorted(supported.begin(), supported.end()));
    EXPECT_EQ(CodePage().number(), 437u);
    // Arabic 864 keeps other characters at the tree's bytes and at "%".
    EXPECT_FALSE(CodePage::numbered(864));
    EXPECT_FALSE(CodePage::numbered(1252));
    EXPECT_FALSE(CodePage::numbered(0));
}

TEST(CodePage, ASettingIsItsNumberInDecimal) {
    EXPECT_EQ(CodePage::of_setting(nullptr).value_or(CodePage::numbered(866).value()).number(),
              437u);
    EXPECT_EQ(CodePage::of_setting("").value_or(CodePage::numbered(866).value()).number(), 437u);
    EXPECT_EQ(CodePage::of_setting("852").value_or(CodePage()).number(), 852u);
    EXPECT_FALSE(CodePage::of_setting("x"));
    EXPECT_EQ(CodePage::named("866").value_or(CodePage()).number(), 866u);
    EXPECT_EQ(CodePage::named("0850").value_or(CodePage()).number(), 850u);
    for (const char* setting : {"", "cp850", "850 ", " 850", "+850", "-850", "85O", "1252",
                                "4294967733", "99999999999999999999437"})
        EXPECT_FALSE(CodePage::named(setting)) << setting;
}

TEST(CodePage, TheUnsupportedSettingIsToldWithTheSupportedOnes) {
    const std::string text = unsupported_code_page_text("1252");
    EXPECT_TRUE(text.starts_with("MORVILE_CODEPAGE=1252: not a supported code page; "
                                 "supported: 437, 737,"))
        << text;
    for (unsigned number : CodePage::supported())
        EXPECT_NE(text.find(std::to_string(number)), std::string::npos) << number;
}

// The fixed texts are printable ASCII and the tree's glyphs B3h, C0h, C3h and C4h: a report is
// the same bytes, and reads the same, in every one.
TEST(CodePage, TheReportReadsTheSameInEach) {
    for (unsigned number : CodePage::supported()) {
        const CodePage cp = page(number);
        for (unsigned byte = 0; byte < 0x80; ++byte)
            EXPECT_EQ(cp.character(static_cast<std::uint8_t>(byte)), char32_t(byte)) << number;
        EXPECT_EQ(cp.character(0xB3), U'\u2502') << number;
        EXPECT_EQ(cp.character(0xC0), U'\u2514') << number;
        EXPECT_EQ(cp.character(0xC3), U'\u251C') << number;
        EXPECT_EQ(cp.character(0xC4), U'\u2500') << number;
    }
}

TEST(CodePage, EveryCharacterLeadsBackToItsByte) {
    for (unsigned number : CodePage::supported()) {
        const CodePage cp = page(number);
        std::set<char32_t> seen;
        for (unsigned byte = 0; byte < 256; ++byte) {
            const auto c = cp.character(static_cast<std::uint8_t>(byte));
            if (!c)
                continue;
            EXPECT_TRUE(seen.insert(*c).second) << number << " byte " << byte;
            EXPECT_EQ(cp.byte_of(*c), byte) << number << " byte " << byte;
        }
        EXPECT_FALSE(cp.byte_of(U'\u263A')) << number; // the screen glyph of 01h
        EXPECT_FALSE(cp.byte_of(U'\U0001F600')) << number;
        EXPECT_FALSE(cp.byte_of(0x110000)) << number;
    }
    // Bytes that 857 and 869 leave undefined.
    EXPECT_FALSE(page(857).character(0xD5));
    EXPECT_FALSE(page(869).character(0x80));
    EXPECT_EQ(page(866).byte_of(U'\u042F'), 0x9F); // Я
    EXPECT_EQ(page(850).byte_of(U'\u00D4'), 0xE2); // Ô
}

// Every byte of 437 that MS-DOS upper-cases to another, a to z aside.
TEST(CodePage, UpperCaseOf437) {
    const std::map<std::uint8_t, std::uint8_t> changed = {
        // Small letters whose capitals 437 holds: ü é ä å ç æ ö ñ.
        {0x81, 0x9A},
        {0x82, 0x90},
        {0x84, 0x8E},
        {0x86, 0x8F},
        {0x87, 0x80},
        {0x91, 0x92},
        {0x94, 0x99},
        {0xA4, 0xA5},
        // The others become the plain capital: â à ê ë è ï î ì ô ò û ù ÿ á í ó ú.
        {0x83, 'A'},
        {0x85, 'A'},
        {0x88, 'E'},
        {0x89, 'E'},
        {0x8A, 'E'},
        {0x8B, 'I'},
        {0x8C, 'I'},
        {0x8D, 'I'},
        {0x93, 'O'},
        {0x95, 'O'},
        {0x96, 'U'},
        {0x97, 'U'},
        {0x98, 'Y'},
        {0xA0, 'A'},
        {0xA1, 'I'},
        {0xA2, 'O'},
        {0xA3, 'U'}};
    // The Greek letters of 437 (sigma E5h, phi EDh) are mathematical signs there, left as
    // they are although their capitals stand beside them.
    const CodePage cp437 = page(437);
    for (unsigned byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        std::uint8_t expected = b;
        if (byte >= 'a' && byte <= 'z')
            expected = static_cast<std::uint8_t>(byte - 'a' + 'A');
        if (const auto hit = changed.find(b); hit != changed.end())
            expected = hit->second;
        EXPECT_EQ(cp437.upper(b), expected) << "byte " << byte;
    }
}

TEST(CodePage, UpperCaseOfOthers) {
    const struct {
        unsigned number;
        std::uint8_t small, capital;
    } cases[] = {
        {850, 0x8A, 0xD4}, // è to È, which 850 holds
        {850, 0x98, 'Y'},  // ÿ: no capital in 850
        {850, 0xE1, 0xE1}, // ß stays
        {865, 0xE5, 0xE5}, // σ is a sign in the Nordic page as in 437
        {737, 0xAA, 0x91}, // σ to Σ in the Greek page
        {857, 0x8D, 'I'},  // dotless ı
        {866, 0xA0, 0x80}, // а to А
        {866, 0xEF, 0x9F}, // я to Я
        {866, 0xF1, 0xF0}, // ё to Ё
        {866, 0x80, 0x80}, // a capital stays
        {737, 0xAA, 0x91}, // final ς to Σ
        {737, 0xE1, 0xEA}, // ά to Ά
        {852, 0xA5, 0xA4}, // ą to Ą
        {855, 0xA0, 0xA1}, // а to А
        {862, 0x80, 0x80}, // Hebrew has no case
    };
    for (const auto& c : cases)
        EXPECT_EQ(page(c.number).upper(c.small), c.capital) << c.number << " " << int(c.small);
}

} // namespace
} // namespace morvile
