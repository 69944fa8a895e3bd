// 8.3 names and aliases of host names, by the alias rule of dos/.
#include "dos/dos_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace morvile {
namespace {

std::vector<std::string> dos_names(const std::vector<std::string>& host,
                                   const CodePage& code_page = CodePage()) {
    std::vector<std::string> out;
    for (const auto& name : assign_dos_names(host, code_page))
        out.emplace_back(name.view());
    return out;
}

CodePage code_page(unsigned number) {
    const auto page = CodePage::numbered(number);
    EXPECT_TRUE(page) << number;
    return page.value_or(CodePage());
}

TEST(HostNames, ValidShortNames) {
    // Every byte from 80h up is a letter or sign of the code page, and MS-DOS takes them all.
    for (std::string_view name :
         {"A", "CONFIG.SYS", "AUTOEXEC.BAT", "MY-DISKS.TXT", "12345678.123", "$!#%&'(.)@^",
          "@^_`{}~.!#", "{}~", "\307A", "\x80\xFF.\xE5", "\x8F\x90\x88\x82\x85\x92.DOC"})
        EXPECT_TRUE(is_valid_short_name(name)) << name;
    for (std::string_view name :
         {"", ".", "..", "LONGNAME9.TXT", "A.BCDE", "A.", ".A", "A.B.C", "A B", "lower", "A+B",
          "A[1]", "A\\B", "A;B", "A\x7F", "\x01", "\x80\x80\x80\x80\x80\x80\x80\x80\x80"})
        EXPECT_FALSE(is_valid_short_name(name)) << name;
}

TEST(HostNames, EachHostNameGetsItsDosName) {
    const std::pair<std::string, std::string> cases[] = {
        {"config.sys", "CONFIG.SYS"},       {"My Tools", "MYTOOL~1"},
        {"my-disks.txt", "MY-DISKS.TXT"},   {"Long File Name.text", "LONGFI~1.TEX"},
        {".profile", "PROFIL~1"},           {".bashrc.d", "BASHRC~1.D"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},  {"a+b=c.txt", "A_B_C~1.TXT"},
        {"caf\xC3\xA9.txt", "CAF\x90.TXT"}, {"back\\slash", "BACK_S~1"},
        {"new\nline", "NEW_LI~1"},          {"...", "~1"},
        {"trailing.", "TRAILI~1"},
    };
    for (const auto& [host, dos] : cases)
        EXPECT_EQ(dos_names({host}), std::vector<std::string>{dos}) << host;
}

TEST(HostNames, TailsCountUpInByteOrderAndNeverClash) {
    // Given in another order than byte order; the tails follow byte order all the same.
    EXPECT_EQ(dos_names({"My Tools 2", "My Tools 1", "MYTOOL~1", "readme.txt", "README.TXT"}),
              (std::vector<std::string>{"MYTOOL~3", "MYTOOL~2", "MYTOOL~1", "README~1.TXT",
                                        "README.TXT"}));

    std::vector<std::string> many;
    for (int i = 0; i < 150; ++i)
        many.push_back("Holiday picture " + std::to_string(i) + ".jpeg");
    const auto names = dos_names(many);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), many.size());
    for (const auto& name : names) {
        EXPECT_TRUE(is_valid_short_name(name)) << name;
        EXPECT_LE(name.size(), 12u);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "HOLID~10.JPE"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "HOLI~100.JPE"), names.end());
}

// One host directory and the DOS names it gets, as bytes, in code pages 437, 850 and 866.
// A byte is written in octal where a hex digit follows it ("STRA\341E").
struct CodePageCase {
    const char* what;
    std::vector<std::string> host;
    std::vector<std::string> in_437;
    std::vector<std::string> in_850;
    std::vector<std::string> in_866;
};

const std::vector<CodePageCase>& code_page_cases() {
    static const std::vector<CodePageCase> cases = {
        {"German", {"M\xC3\xBCller.txt"}, {"M\x9ALLER.TXT"}, {"M\x9ALLER.TXT"}, {"M_LLER~1.TXT"}},
        // No capital of the sharp s in any of them: it stays as it is.
        {"German sharp s", {"Stra\xC3\237e"}, {"STRA\341E"}, {"STRA\341E"}, {"STRA_E~1"}},
        {"French", {"caf\xC3\xA9"}, {"CAF\x90"}, {"CAF\x90"}, {"CAF_~1"}},
        {"French cedilla", {"gar\xC3\xA7on.c"}, {"GAR\x80ON.C"}, {"GAR\x80ON.C"}, {"GAR_ON~1.C"}},
        // 437 has no capital E grave: the plain E; 850 has one (D4h).
        {"French grave",
         {"\xC3\xA9l\xC3\xA8ve.txt"},
         {"\x90LEVE.TXT"},
         {"\x90L\xD4VE.TXT"},
         {"_L_VE~1.TXT"}},
        {"Nordic ring", {"\xC3\x85se.txt"}, {"\x8FSE.TXT"}, {"\x8FSE.TXT"}, {"_SE~1.TXT"}},
        {"Nordic ash", {"\xC3\246ble"}, {"\222BLE"}, {"\222BLE"}, {"_BLE~1"}},
        // 437 has no o slash; 850's small one (9Bh) becomes its capital (9Dh).
        {"Nordic o slash", {"\xC3\xB8l"}, {"_L~1"}, {"\x9DL"}, {"_L~1"}},
        {"Spanish", {"se\xC3\xB1or"}, {"SE\xA5OR"}, {"SE\xA5OR"}, {"SE_OR~1"}},
        {"Spanish accents",
         {"Ma\xC3\261ana d\xC3\255a.txt"},
         {"MA\245ANA~1.TXT"},
         {"MA\245ANA~1.TXT"},
         {"MA_ANA~1.TXT"}},
        // Ελλάδα: 437 holds the small delta (EBh) and alpha (E0h), without capitals.
        {"Greek",
         {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1.txt"},
         {"____\xEB\xE0~1.TXT"},
         {"______~1.TXT"},
         {"______~1.TXT"}},
        // Привет.doc
        {"Cyrillic",
         {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.doc"},
         {"______~1.DOC"},
         {"______~1.DOC"},
         {"\x8F\x90\x88\x82\x85\x92.DOC"}},
        // ёлка: the small yo (F1h) has its capital at F0h.
        {"Cyrillic yo",
         {"\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0"},
         {"____~1"},
         {"____~1"},
         {"\xF0\x8B\x8A\x80"}},
        // 日本語.txt: one "_" a character, and an alias though "___.TXT" would fit.
        {"CJK",
         {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"},
         {"___~1.TXT"},
         {"___~1.TXT"},
         {"___~1.TXT"}},
        {"emoji",
         {"smile\xF0\x9F\x98\x80.txt"},
         {"SMILE_~1.TXT"},
         {"SMILE_~1.TXT"},
         {"SMILE_~1.TXT"}},
        // A byte that is no UTF-8, a sequence cut short (two bytes, two "_"), an overlong slash
        // and a surrogate: one "_" a byte.
        {"invalid UTF-8",
         {"bad\xFFname", "x\xE6\x97", "\xC0\xAF", "\xED\xA0\x80z"},
         {"BAD_NA~1", "X__~1", "__~1", "___Z~1"},
         {"BAD_NA~1", "X__~1", "__~1", "___Z~1"},
         {"BAD_NA~1", "X__~1", "__~1", "___Z~1"}},
        {"only not ASCII",
         {"\xC3\xA4\xC3\xB6\xC3\xBC"},
         {"\x8E\x99\x9A"},
         {"\x8E\x99\x9A"},
         {"___~1"}},
        // Two names that upper-case alike: the first in byte order keeps the name.
        {"collision",
         {"m\xC3\xBCller.txt", "M\xC3\x9CLLER.TXT"},
         {"M\x9ALLER~1.TXT", "M\x9ALLER.TXT"},
         {"M\x9ALLER~1.TXT", "M\x9ALLER.TXT"},
         {"M_LLER~2.TXT", "M_LLER~1.TXT"}},
    };
    return cases;
}

TEST(HostNames, InTheCodePageOfTheDisks) {
    for (const auto& c : code_page_cases()) {
        EXPECT_EQ(dos_names(c.host, code_page(437)), c.in_437) << c.what;
        EXPECT_EQ(dos_names(c.host, code_page(850)), c.in_850) << c.what;
        EXPECT_EQ(dos_names(c.host, code_page(866)), c.in_866) << c.what;
        EXPECT_EQ(dos_names(c.host), c.in_437) << c.what << ": 437 is the default";
    }
}

// The alias rules written out plainly, with strings, a set and a map: every name in the code
// page; in byte order of the keys (then by place), each valid 8.3 name that nothing took keeps
// its spelling; then, in the same order, every other name gets the first free tail of its stem,
// counting on from the stem's last tail.
std::vector<std::string> plain_dos_names(const std::vector<std::string>& names,
                                         const std::vector<std::string>& keys,
                                         const CodePage& code_page) {
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
    });
    const auto upper = [&](std::string text) {
        for (char& c : text)
            c = static_cast<char>(code_page.upper(static_cast<std::uint8_t>(c)));
        return text;
    };
    std::vector<std::string> out(names.size());
    std::vector<std::string> bytes(names.size());
    std::set<std::string> taken;
    std::vector<std::size_t> later;
    for (const std::size_t i : order) {
        const CodePageName converted = host_name_in_code_page(names[i], code_page);
        bytes[i] = converted.bytes;
        const std::string spelled = upper(converted.bytes);
        if (!converted.lossy && is_valid_short_name(spelled) && taken.insert(spelled).second)
            out[i] = spelled;
        else
            later.push_back(i);
    }
    const auto part = [&](std::string_view text, std::size_t width) {
        std::string made;
        for (const char c : text) {
            if (made.size() == width)
                break;
            if (c == ' ' || c == '.')
                continue;
            const std::string one = upper(std::string(1, c));
            made += is_valid_short_name(one) ? one : "_";
        }
        return made;
    };
    std::map<std::string, unsigned> next_tail;
    for (const std::size_t i : later) {
        std::string_view name = bytes[i];
        while (!name.empty() && name.front() == '.')
            name.remove_prefix(1);
        const auto dot = name.rfind('.');
        const std::string base = part(name.substr(0, dot), 6);
        const std::string extension =
            dot == std::string_view::npos ? "" : part(name.substr(dot + 1), 3);
        unsigned& tail = next_tail.try_emplace(base + "." + extension, 1u).first->second;
        for (;; ++tail) {
            const std::string digits = "~" + std::to_string(tail);
            std::string alias = base.substr(0, 8 - std::min<std::size_t>(digits.size(), 8)) +
                                digits + (extension.empty() ? "" : "." + extension);
            alias.resize(std::min<std::size_t>(alias.size(), 12));
            if (taken.insert(alias).second) {
                out[i] = alias;
                break;
            }
        }
        ++tail;
    }
    return out;
}

TEST(HostNames, ThousandsOfDirectoriesNamedAsThePlainRulesName) {
    // Names made of pieces that clash once upper-cased or cut to a stem, with dots, blanks,
    // characters of several code pages, bytes that are no UTF-8, and families long enough for
    // tails of two and three digits. Any order of a directory is as good as another.
    const std::vector<std::string> pieces = {"readme",
                                             "README",
                                             "My Tools",
                                             "very long file name ",
                                             ".hidden",
                                             "ABCDEF",
                                             "ABCDEG",
                                             "ABCDE~1",
                                             "MYTOOL~1",
                                             "x",
                                             "a+b",
                                             " ",
                                             ".",
                                             "..",
                                             "~",
                                             "12345678",
                                             "caf\xC3\xA9",
                                             "M\xC3\xBC"
                                             "ller",
                                             "\xD0\x96\xD0\xB6",
                                             "\xCE\xB1\xCE\xA9",
                                             "\xE6\x97\xA5",
                                             "\xFF",
                                             "\xC3",
                                             "\xED\xA0\x80",
                                             "\xF0\x9F\x98\x80"};
    const std::vector<std::string> extensions = {"",        ".txt", ".TXT",      ".c",  ".jpeg",
                                                 ".tar.gz", ".",    ".\xC3\xA9", ".a b"};
    std::mt19937_64 random(20261221);
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const auto pages = CodePage::supported();
    constexpr std::size_t directories = 3000;
    for (std::size_t d = 0; d < directories; ++d) {
        const CodePage page = code_page(pages[below(pages.size())]);
        std::vector<std::string> names;
        const std::size_t count = below(d % 50 == 0 ? 300 : 30);
        const std::string family = pieces[below(pieces.size())];
        for (std::size_t i = 0; i < count; ++i) {
            std::string name;
            if (below(4) == 0) {
                name = family + std::to_string(below(count + 1));
            } else {
                for (std::size_t p = 0, n = 1 + below(3); p < n; ++p)
                    name += pieces[below(pieces.size())];
            }
            names.push_back(name + extensions[below(extensions.size())]);
        }
        EXPECT_EQ(dos_names(names, page), plain_dos_names(names, names, page))
            << "directory " << d << " in code page " << page.number();
        // Keys of their own, as a CD's versions are: some equal, some the prefix of another.
        std::vector<std::string> keys;
        for (const auto& name : names)
            keys.push_back(below(3) == 0 ? name.substr(0, below(name.size() + 1))
                                         : name + ";" + std::to_string(1 + below(12)));
        std::vector<std::string> keyed;
        for (const auto& name : assign_dos_names(names, keys, page))
            keyed.emplace_back(name.view());
        EXPECT_EQ(keyed, plain_dos_names(names, keys, page))
            << "directory " << d << " by keys, in code page " << page.number();
        if (HasFailure())
            return;
    }
}

TEST(HostNames, ConversionTellsWhatWasLost) {
    const CodePage cp437 = code_page(437);
    const CodePageName plain = host_name_in_code_page("M\xC3\xBCller", cp437);
    EXPECT_EQ(plain.bytes, "M\x81ller");
    EXPECT_FALSE(plain.lossy);
    // A "_" of the host's own is no loss.
    EXPECT_FALSE(host_name_in_code_page("a_b", cp437).lossy);
    const CodePageName cut = host_name_in_code_page("\xE6\x97", cp437);
    EXPECT_EQ(cut.bytes, "__");
    EXPECT_TRUE(cut.lossy);
    // Control characters pass as bytes, and the 8.3 rule keeps them out of names.
    EXPECT_EQ(host_name_in_code_page("a\x01", cp437).bytes, "a\x01");
    EXPECT_EQ(dos_names({"a\x01"}), std::vector<std::string>{"A_~1"});
    // U+263A is the glyph of 01h on the screen, not a character of the code page.
    EXPECT_EQ(host_name_in_code_page("\xE2\x98\xBA", cp437).bytes, "_");
    // The largest character, and one past it.
    EXPECT_EQ(host_name_in_code_page("\xF4\x8F\xBF\xBF", cp437).bytes, "_");
    EXPECT_EQ(host_name_in_code_page("\xF4\x90\x80\x80", cp437).bytes, "____");
}

} // namespace
} // namespace morvile
