// The search rules and find first / find next over a volume.
#include "dos/dos_disks.hpp"
#include "dos/search_rules.hpp"

#include "tests/support/fakes.hpp"

#include <gtest/gtest.h>

namespace morvile::testing {
namespace {

TEST(SearchRule, HiddenSystemAndDirectoryBitsMustBeAskedFor) {
    struct Case {
        std::uint8_t entry;
        std::uint8_t search;
        bool admitted;
    };
    const Case cases[] = {
        {0x00, 0x00, true},  {0x01, 0x00, true},  {0x20, 0x00, true},  {0x21, 0x20, true},
        {0x10, 0x20, false}, {0x10, 0x10, true},  {0x11, 0x10, true},  {0x30, 0x10, true},
        {0x30, 0x20, false}, {0x02, 0x10, false}, {0x04, 0x10, false}, {0x12, 0x10, false},
        {0x02, 0x02, true},  {0x08, 0x10, false}, {0x08, 0x08, false}, {0x16, 0x16, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search_admits(c.entry, c.search), c.admitted)
            << std::hex << int(c.entry) << " / " << int(c.search);
}

TEST(SearchRule, PatternsMatchLikeMsDos) {
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        {"*.*", "CONFIG.SYS", true},
        {"*.*", "DOS", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*.SYS", "CONFIG.SYS", true},
        {"*.SYS", "DOS", false},
        {"C?NFIG.*", "CONFIG.SYS", true},
        {"config.sys", "CONFIG.SYS", true},
        {"*", "DOS", true},
        {"*", "CONFIG.SYS", false},
        {"DOS", "DOSX", false},
    };
    for (const auto& [pattern, name, matches] : cases)
        EXPECT_EQ(fcb_matches(make_fcb_pattern(pattern), name), matches) << pattern << " " << name;
}

TEST(DosDisks, SearchesDeliverInDirectoryOrderWithDotsInSubdirectories) {
    auto volume = std::make_shared<MemoryVolume>();
    volume->dir("", {file("B", 1), subdir("SUB")}).dir("SUB", {file("A", 1), subdir("X")});
    MemoryDriveBay bay(volume);
    auto disks = bay.open_disks(1);
    const auto collect = [&](std::string_view pattern, std::uint8_t attr) {
        std::vector<std::string> names;
        SearchRecord record;
        for (auto status = disks->find_first(pattern, attr, record); status == search_found;
             status = disks->find_next(record))
            names.emplace_back(record.entry.name.view());
        return names;
    };
    EXPECT_EQ(collect("A:\\*.*", 0x10), (std::vector<std::string>{"B", "SUB"}));
    EXPECT_EQ(collect("a:\\sub\\*.*", 0x10), (std::vector<std::string>{".", "..", "A", "X"}));
    EXPECT_EQ(collect("A:\\SUB\\*.*", 0x20), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(collect("A:\\NONE\\*.*", 0x10).empty());
    EXPECT_TRUE(collect("A:\\SUB\\..\\*.*", 0x10).empty());
    EXPECT_TRUE(collect("B:\\*.*", 0x10).empty());
    EXPECT_TRUE(collect("*.*", 0x10).empty());
    EXPECT_EQ(disks->disk_size(2), -1);
    EXPECT_EQ(disks->disk_free(27), -1);
}

// Which directories a walk enters is the walk's own rule: a search gives the directory its path
// names as often as it is asked, within a scan too.
TEST(DosDisks, EverySearchOfADirectoryGivesItsEntries) {
    auto volume = std::make_shared<MemoryVolume>();
    volume->dir("", {subdir("SUB"), subdir("SUB")}).dir("SUB", {file("A", 1)});
    MemoryDriveBay bay(volume);
    auto disks = bay.open_disks(1);
    const auto count = [&](std::string_view pattern) {
        std::size_t found = 0;
        SearchRecord record;
        for (auto status = disks->find_first(pattern, 0x10, record); status == search_found;
             status = disks->find_next(record))
            ++found;
        return found;
    };
    EXPECT_EQ(count("A:\\*.*"), 2u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(count("A:\\SUB\\*.*"), 3u);
        EXPECT_EQ(count("a:\\sub\\*.*"), 3u);
    }
    EXPECT_EQ(count("A:\\*.*"), 2u);
}

} // namespace
} // namespace morvile::testing
