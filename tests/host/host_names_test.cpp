// 8.3 names and aliases of host names.
#include "host/host_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace morvile {
namespace {

std::vector<std::string> dos_names(const std::vector<std::string>& host) {
    std::vector<std::string> out;
    for (const auto& name : assign_dos_names(host))
        out.emplace_back(name.view());
    return out;
}

TEST(HostNames, ValidShortNames) {
    for (std::string_view name : {"A", "CONFIG.SYS", "AUTOEXEC.BAT", "MY-DISKS.TXT", "12345678.123",
                                  "$!#%&'(.)@^", "@^_`{}~.!#", "{}~"})
        EXPECT_TRUE(is_valid_short_name(name)) << name;
    for (std::string_view name : {"", ".", "..", "LONGNAME9.TXT", "A.BCDE", "A.", ".A", "A.B.C",
                                  "A B", "lower", "A+B", "A[1]",
                                  "\xC7"
                                  "A",
                                  "A\\B", "A;B"})
        EXPECT_FALSE(is_valid_short_name(name)) << name;
}

TEST(HostNames, EachHostNameGetsItsDosName) {
    const std::pair<std::string, std::string> cases[] = {
        {"config.sys", "CONFIG.SYS"},       {"My Tools", "MYTOOL~1"},
        {"my-disks.txt", "MY-DISKS.TXT"},   {"Long File Name.text", "LONGFI~1.TEX"},
        {".profile", "PROFIL~1"},           {".bashrc.d", "BASHRC~1.D"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},  {"a+b=c.txt", "A_B_C~1.TXT"},
        {"caf\xC3\xA9.txt", "CAF__~1.TXT"}, {"back\\slash", "BACK_S~1"},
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

} // namespace
} // namespace morvile
