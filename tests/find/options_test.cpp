// The table of options: the parser's forms of a word, and the manual page that is made from it.
#include "find/options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace morvile {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The page's options are the table's. Where they differ, the page as it should be is written
// to the test's folder, to be copied over the old one.
TEST(FindManual, HoldsTheOptionsOfTheTable) {
    const std::filesystem::path page_path = MORVILE_SOURCE_DIR "/morvile-find.1";
    const std::string page = read_text(page_path);
    const std::size_t begin = page.find(manual_options_begin);
    const std::size_t end = page.find(manual_options_end);
    ASSERT_NE(begin, std::string::npos) << page_path;
    ASSERT_NE(end, std::string::npos) << page_path;
    ASSERT_LT(begin, end);
    const std::size_t first = begin + manual_options_begin.size();
    const std::string made = find_manual_options();
    if (page.substr(first, end - first) == made)
        return;
    const auto fresh = std::filesystem::current_path() / "morvile-find.1";
    std::ofstream(fresh, std::ios::binary) << page.substr(0, first) << made << page.substr(end);
    ADD_FAILURE() << "the manual page's options are not the table's: cp " << fresh << " "
                  << page_path;
}

TEST(FindOptions, EveryOptionHasItsHelpAndManualAndNamesAreUnique) {
    const auto rows = find_option_rows();
    const std::string help = find_help_text();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::string(rows[i].long_name));
        EXPECT_FALSE(rows[i].help.empty());
        EXPECT_FALSE(rows[i].manual.empty());
        EXPECT_NE(help.find("--" + std::string(rows[i].long_name)), std::string::npos);
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(rows[i].long_name, rows[j].long_name);
            if (rows[i].short_name != 0) {
                EXPECT_NE(rows[i].short_name, rows[j].short_name);
            }
        }
    }
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_LE(line.size(), 80u) << line;
}

TEST(FindOptions, TakesEveryFormOfAWord) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string html_alone = "--html writes a page of its own: not with --csv, --json, "
                                   "--count, --disks or --duplicates";
    const Case cases[] = {
        {{"-cf", "x"}, ""},
        {{"-fdr.txt", "x"}, ""},
        {{"-fd", "r.txt", "x"}, ""},
        {{"--report", "r.txt", "x"}, ""},
        {{"--report=r.txt", "x"}, ""},
        {{"-", "x"}, ""},
        {{"-fq", "x"}, "unknown option -q in -fq"},
        {{"-q", "x"}, "unknown option -q"},
        {{"--files=yes", "x"}, "option --files takes no value"},
        {{"--report"}, "option --report needs a value"},
        {{"-fd"}, "option -d needs a value"},
        {{"--nothing", "x"}, "unknown option --nothing"},
        {{"--html"}, ""},
        {{"--html", "-f", "--disk", "3", "doom"}, ""},
        {{"--html", "--csv"}, html_alone},
        {{"--json", "--html"}, html_alone},
        {{"-c", "--html"}, html_alone},
        {{"--html", "--disks"}, html_alone},
        {{"--duplicates", "--html"}, html_alone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ParsedOptions parsed = parse_find_options(c.args);
        EXPECT_EQ(parsed.error, c.error);
    }
    const ParsedOptions cluster = parse_find_options(std::vector<std::string>{"-cfdr.txt", "x"});
    EXPECT_TRUE(cluster.options.count);
    EXPECT_EQ(cluster.options.kind, KindFilter::files);
    EXPECT_EQ(cluster.options.reports, std::vector<std::string>{"r.txt"});
    EXPECT_EQ(cluster.options.patterns, std::vector<std::string>{"x"});
}

} // namespace
} // namespace morvile
