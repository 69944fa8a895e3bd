// The screen's glyphs of each code page's bytes, as UTF-8.
#include "terminal/screen_glyphs.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace morvile {
namespace {

std::string shown(const ScreenGlyphs& glyphs, std::string_view bytes) {
    std::string out = "kept:";
    glyphs.append_as_utf8(out, bytes);
    return out.substr(5);
}

ScreenGlyphs glyphs_of(unsigned number) {
    const auto page = CodePage::numbered(number);
    EXPECT_TRUE(page) << number;
    return ScreenGlyphs(page.value_or(CodePage()));
}

// UTF-8 that a terminal takes whole: every sequence well formed and shortest, and no control
// character but none at all.
bool is_plain_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || at + length > text.size() || lead >= 0xF0)
            return false;
        if (length == 1 && (lead < 0x20 || lead == 0x7F))
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
                return false;
        }
        at += length;
    }
    return true;
}

TEST(ScreenGlyphs, EachCodePageShowsItsOwnLetters) {
    EXPECT_EQ(shown(glyphs_of(437), "\x8F\x90\x88\x82\x85\x92"), "ÅÉêéàÆ");
    EXPECT_EQ(shown(glyphs_of(866), "\x8F\x90\x88\x82\x85\x92.DOC"), "ПРИВЕТ.DOC");
    EXPECT_EQ(shown(glyphs_of(850), "GR\x99\341E \x9D\xD4"), "GRÖßE ØÈ");
    EXPECT_EQ(shown(glyphs_of(737), "\x80\x81\x82"), "ΑΒΓ");
    EXPECT_EQ(shown(glyphs_of(862), "\x80\x81"), "אב");
    // The tree's glyphs and the control bytes' are the same in all of them; a byte the code
    // page leaves undefined is the replacement character.
    for (unsigned number : CodePage::supported()) {
        const ScreenGlyphs glyphs = glyphs_of(number);
        EXPECT_EQ(shown(glyphs, "\xC3\xC4\xC0\xC4\xB3 A"), "├─└─│ A") << number;
        EXPECT_EQ(shown(glyphs, "\x01\x1B\x7F"), "☺←⌂") << number;
        std::string every_byte;
        for (int byte = 0; byte < 256; ++byte)
            every_byte.push_back(static_cast<char>(byte));
        EXPECT_TRUE(is_plain_utf8(shown(glyphs, every_byte))) << number;
    }
    EXPECT_EQ(shown(glyphs_of(869), "\x80"), "\uFFFD");
    EXPECT_EQ(shown(glyphs_of(857), "\xD5"), "\uFFFD");
    EXPECT_EQ(shown(ScreenGlyphs(), "\xE4\xE5"), "Σσ");
}

// Plain ASCII goes through a word at a time: every byte that is not printable ASCII, at every
// place in and around a word, in runs of every length, shows as it does alone.
TEST(ScreenGlyphs, PlainRunsShowAsEachByteAlone) {
    const ScreenGlyphs glyphs;
    const std::string odd_bytes("\x00\x1f\x7f\x80\xb3\xc4\xff", 7);
    for (std::size_t before = 0; before <= 17; ++before) {
        for (std::size_t after = 0; after <= 9; ++after) {
            for (const char odd : odd_bytes) {
                std::string text(before, 'a');
                text.push_back(odd);
                text.append(after, '~');
                text.push_back(' ');
                std::string one_at_a_time;
                for (const char c : text)
                    one_at_a_time += shown(glyphs, std::string_view(&c, 1));
                ASSERT_EQ(shown(glyphs, text), one_at_a_time)
                    << before << " " << after << " " << static_cast<int>(odd);
            }
        }
    }
    EXPECT_EQ(shown(glyphs, "A plain line of text, 0123456789 ~!"),
              "A plain line of text, 0123456789 ~!");
    EXPECT_EQ(shown(glyphs, ""), "");
}

// A line's head (up to its last glyph among the first eight bytes) is copied from the last
// line's when the two are the same: lines whose heads differ only in length, in a byte, in a
// zero byte at their end, or have none, each still show as they do alone.
TEST(ScreenGlyphs, LinesAfterOneAnotherShowAsEachAlone) {
    const ScreenGlyphs glyphs;
    const std::vector<std::string> heads = {"\xC3\xC4",
                                            "\xC0\xC4",
                                            "\xB3 \xC3\xC4",
                                            "\xB3 \xB3 \xB3 \xC3\xC4",
                                            "  \xC0\xC4",
                                            "\xB3 \xC3\xC4\x80",
                                            std::string("\xC3\x00", 2),
                                            "\xC3",
                                            "",
                                            "plain",
                                            "\xB3 \xB3 \xB3 \xC3",
                                            "\x7F\x01\x1F"};
    const std::string tail_bytes("aZ ~09.\\\xE9\x00\x7F\xC4", 13);
    std::mt19937 random(1);
    LineHead last;
    for (int line = 0; line < 20000; ++line) {
        std::string text = heads[random() % heads.size()];
        const std::size_t tail = random() % 30;
        for (std::size_t i = 0; i < tail; ++i)
            text.push_back(random() % 4 == 0 ? tail_bytes[random() % tail_bytes.size()] : 'x');
        std::string out(ScreenGlyphs::room_for(text.size()), '#');
        const char* end = glyphs.write_line_utf8(text, out.data(), last);
        out.resize(static_cast<std::size_t>(end - out.data()));
        ASSERT_EQ(out, shown(glyphs, text)) << line;
    }
}

} // namespace
} // namespace morvile
