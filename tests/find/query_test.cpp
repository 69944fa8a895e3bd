// Matching entries: MS-DOS wildcards against names, the shell's against paths, substrings; the
// code page both ways; host bytes shown as UTF-8; the command line's options.
#include "find/answer.hpp"
#include "find/options.hpp"
#include "find/query.hpp"
#include "find/screen_text.hpp"
#include "terminal/screen_glyphs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvile {
namespace {

const ScreenText& cp437() {
    static const ScreenGlyphs glyphs;
    static const ScreenText text(
        [](std::string& out, std::string_view bytes) { glyphs.append_as_utf8(out, bytes); });
    return text;
}

struct MatchCase {
    const char* pattern;
    bool whole_path;
    const char* text;
    bool matches;
};

TEST(NamePattern, WildcardsMatchAsMsDosMatchesANameAndSubstringsAnywhere) {
    const MatchCase cases[] = {
        {"*.EXE", false, "DOOM.EXE", true},
        {"*.exe", false, "DOOM.EXE", true},
        {"*.EXE", false, "DOOM.EX", false},
        {"*.EXE", false, "EXE", false},
        {"DOOM?.*", false, "DOOM1.WAD", true},
        {"DOOM?.*", false, "DOOM.WAD", true}, // "?" takes the blank of a shorter base
        {"DOOM?.*", false, "DOOM12.WAD", false},
        {"*", false, "README", true},
        {"*", false, "README.TXT", false}, // no extension, as find first takes "*"
        {"*.*", false, "README", true},
        {"D*M.EXE", false, "DOOM.EXE", true}, // "*" fills the rest of its part
        {"oom", false, "DOOM.EXE", true},
        {"OOM.E", false, "DOOM.EXE", true},
        {"doom.exe", false, "DOOM.EXE", true},
        {"DOOMS", false, "DOOM.EXE", false},
        {"", false, "DOOM.EXE", true},
        {"GAMES\\DOOM", true, "A:\\GAMES\\DOOM\\DOOM.EXE", true},
        {"games\\doom", false, "DOOM.EXE", false},
        {"A:\\*\\DOOM.EXE", true, "A:\\GAMES\\ID\\DOOM.EXE", true},
        {"A:\\*.EXE", true, "A:\\GAMES\\DOOM.EXE", true},
        {"A:\\?\\*", true, "A:\\GAMES\\DOOM.EXE", false},
        {"*DOOM*", true, "A:\\GAMES\\DOOM\\X", true},
        // Found anywhere in the path, as a pattern without wildcards is.
        {"*.EXE", true, "A:\\GAMES\\DOOM.EXE\\X", true},
        {"BIN\\ZSTD*", true, "A:\\USR\\BIN\\ZSTDCAT", true},
        {"BIN\\ZSTD?", true, "A:\\USR\\BIN\\ZSTD", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.text);
        const NamePattern pattern(std::string(c.pattern), c.whole_path);
        EXPECT_EQ(pattern.matches(c.text), c.matches);
    }
    EXPECT_FALSE(NamePattern(std::nullopt, false).matches("DOOM.EXE"));
}

TEST(ScreenText, ShowsCodePage437AsUtf8AndControlBytesAsTheCatalogueDoes) {
    std::string out;
    cp437().append(out, "\xC3\xC4"
                        "A\x1B[2J\x7F\x82\xFF");
    EXPECT_EQ(out, "\u251C\u2500A_[2J_\u00E9\u00A0");
    EXPECT_EQ(cp437().encode("\u00C9T\u00C9.TXT"), std::string("\x90T\x90.TXT"));
    EXPECT_EQ(cp437().encode("a_b"), std::string("a_b"));
    EXPECT_FALSE(cp437().encode("\u20AC"));       // no euro sign in code page 437
    EXPECT_FALSE(cp437().encode("\xC3"));         // no UTF-8
    EXPECT_FALSE(cp437().encode("\xE2\x98\xBA")); // the glyph of byte 01 is no name's
    // A typed pattern that is no strict UTF-8 matches nothing, however its lead byte reads.
    for (const char* typed : {"\xC3"
                              "A",
                              "\xC1\x81", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                              "\x80", "\xF8\x88\x80\x80\x80"})
        EXPECT_FALSE(cp437().encode(typed)) << typed;
}

// A report's host path shown on standard error and in the exports: each byte that starts no
// well-formed UTF-8 character is one U+FFFD, so no export holds bytes that are not UTF-8.
TEST(CleanUtf8, EachByteOfAnInvalidSequenceIsOneReplacementCharacter) {
    const std::string r = "\uFFFD";
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"r\u00E9sum\u00E9 \u20AC \U0001F600.txt", "r\u00E9sum\u00E9 \u20AC \U0001F600.txt"},
        {"a\tb\x7F\u0085", "a?b??"}, // C0, DEL, C1 controls
        {"\x80x", r + "x"},          // a stray continuation
        {"\xE2\x82", r + r},         // cut by the end
        {"\xE2\x82"
         "A",
         r + r + "A"},                       // cut by a byte that continues nothing
        {"\xC0\xAF", r + r},                 // an overlong "/"
        {"\xE0\x80\xAF", r + r + r},         // another overlong "/"
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"\xF5\x80\x80\x80", r + r + r + r}, // a lead byte of no sequence
    };
    for (const auto& c : cases) {
        std::string out;
        append_clean_utf8(out, c.bytes);
        EXPECT_EQ(out, c.shown) << c.bytes;
    }
}

TEST(FindOptions, ReadsReportsPatternsAndOptions) {
    const std::vector<std::string> args = {
        "-d",       "a.txt",   "--report=b.txt", "-dc.txt", "doom",   "--disk", "3-9,12",
        "--disk=1", "--files", "--min-size",     "1K",      "--json", "--",     "-x"};
    const ParsedOptions parsed = parse_find_options(args);
    ASSERT_EQ(parsed.error, "");
    const FindOptions& o = parsed.options;
    EXPECT_EQ(o.reports, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(o.patterns, (std::vector<std::string>{"doom", "-x"}));
    ASSERT_EQ(o.disks.size(), 3u);
    EXPECT_EQ(o.disks[0].first, 3);
    EXPECT_EQ(o.disks[0].last, 9);
    EXPECT_EQ(o.disks[1].first, 12);
    EXPECT_EQ(o.disks[2].last, 1);
    EXPECT_EQ(o.kind, KindFilter::files);
    EXPECT_EQ(o.min_size, 1024);
    EXPECT_EQ(o.format, OutputFormat::json);
}

TEST(FindOptions, TurnsAwayWhatItCannotRead) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"-d"},
        {"-d", "x.txt"},
        {"--disk", "9-3", "x"},
        {"--disk", "65536", "x"},
        {"--disk", "1,,2", "x"},
        {"--min-size", "1Q", "x"},
        {"--min-size", "2", "--max-size", "1", "x"},
        {"--frobnicate", "x"},
        {"-d", "", "x"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_NE(parse_find_options(args).error, "");
    }
    for (const auto& args : std::vector<std::vector<std::string>>{{"--csv"},
                                                                  {"--json"},
                                                                  {"-c"},
                                                                  {"--disks"},
                                                                  {"--duplicates"},
                                                                  {"--unwalked"},
                                                                  {"--files"},
                                                                  {"--min-size", "1K"},
                                                                  {"--disk", "3"},
                                                                  {"-h"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(parse_find_options(args).error, "");
    }
}

TEST(FindOptions, ReadsByteCountsAndDiskRanges) {
    EXPECT_EQ(parse_byte_count("0"), 0);
    EXPECT_EQ(parse_byte_count("10M"), 10 * 1024 * 1024);
    EXPECT_EQ(parse_byte_count("2g"), 2LL * 1024 * 1024 * 1024);
    EXPECT_EQ(parse_byte_count("9223372036854775807"), 9223372036854775807LL);
    EXPECT_FALSE(parse_byte_count("9223372036854775808"));
    EXPECT_FALSE(parse_byte_count("9000000T"));
    EXPECT_FALSE(parse_byte_count("K"));
    EXPECT_FALSE(parse_byte_count("-1"));
    EXPECT_TRUE(parse_disk_ranges("0-65535"));
    EXPECT_FALSE(parse_disk_ranges(""));
    EXPECT_FALSE(parse_disk_ranges("1-"));
    EXPECT_FALSE(parse_disk_ranges("a"));
}

// Case is folded by the code page's upper case, on both sides: a typed small letter finds the
// capital the catalogue wrote, and a disk's own small letters are found too.
TEST(NamePattern, CaseIsTheCodePagesOwn) {
    const CodePage cp437;
    const CodePage cp866 = CodePage::numbered(866).value_or(CodePage());
    const struct {
        const char* pattern;
        bool whole_path;
        const CodePage& code_page;
        const char* text;
        bool matches;
    } cases[] = {
        {"m\x81ller", false, cp437, "M\x9ALLER.TXT", true},        // müller, MÜLLER.TXT
        {"M\x9ALLER", false, cp437, "m\x81ller.txt", true},        // a disk's small letters
        {"caf\x82", false, cp437, "CAF\x90", true},                // café, CAFÉ
        {"*.T\x81T", false, cp437, "A.T\x9AT", true},              // wildcards, 8.3 form
        {"a:\\m\x81*", true, cp437, "A:\\M\x9ALLER\\X.TXT", true}, // a whole path
        {"\xA0\xA1", false, cp866, "\x80\x81\x82", true},          // аб, АБВ
        {"\xA0\xA1", false, cp437, "\x80\x81\x82", false},         // 437's A0h is no small А
        {"\x81", false, cp437, "U", false},                        // ü is no U
    };
    for (const auto& c : cases) {
        const NamePattern pattern(std::string(c.pattern), c.whole_path, c.code_page);
        EXPECT_EQ(pattern.matches(c.text), c.matches) << c.pattern << " " << c.text;
    }
}

} // namespace
} // namespace morvile
