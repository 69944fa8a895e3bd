#include "console/dos_disks.hpp"
#include "console/host_volume.hpp"

#include "tests/fakes/fakes.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
    auto disks = bay.open_disks();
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

class HostFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "morvile-host-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    void put(const std::string& relative, std::size_t size) {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << std::string(size, 'x');
    }

    std::vector<std::pair<std::string, int>> entries(std::vector<std::string_view> path) {
        auto volume = open_host_volume(root.string());
        std::vector<std::pair<std::string, int>> out;
        if (auto dir = volume->directory(path)) {
            for (const auto& entry : *dir)
                out.emplace_back(std::string(entry.name.view()), entry.attribute);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::filesystem::path root;
};

TEST_F(HostFolder, AttributesComeFromTypeNameAndWriteRight) {
    put("plain.txt", 3);
    put(".hidden", 1);
    put("sub/inner.txt", 2);
    std::filesystem::create_directory(root / ".hdir");
    std::filesystem::create_symlink("plain.txt", root / "link");
    std::filesystem::create_symlink("sub", root / "dirlink");
    std::filesystem::create_symlink("nowhere", root / "dangling");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(entries({}), (std::vector<std::pair<std::string, int>>{{"DANGLING", 0x04},
                                                                     {"DIRLINK", 0x10},
                                                                     {"FIFO", 0x04},
                                                                     {"HDIR~1", 0x12},
                                                                     {"HIDDEN~1", 0x22},
                                                                     {"LINK", 0x20},
                                                                     {"PLAIN.TXT", 0x20},
                                                                     {"SUB", 0x10}}));
    EXPECT_EQ(entries({"sub"}), (std::vector<std::pair<std::string, int>>{
                                    {".", 0x10}, {"..", 0x10}, {"INNER.TXT", 0x20}}));
    EXPECT_EQ(entries({"DIRLINK"}).size(), 3u);
    EXPECT_TRUE(entries({"PLAIN.TXT"}).empty());
    EXPECT_TRUE(entries({"."}).empty());
    EXPECT_TRUE(entries({".."}).empty());
}

TEST_F(HostFolder, ReadOnlyForAUserWhoMayNotWrite) {
    put("locked.txt", 1);
    std::filesystem::permissions(root / "locked.txt", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::group_read);
    const int expected = ::geteuid() == 0 ? 0x20 : 0x21; // root may write anything
    EXPECT_EQ(entries({}), (std::vector<std::pair<std::string, int>>{{"LOCKED.TXT", expected}}));
}

TEST_F(HostFolder, LongNamesResolveThroughTheirAliases) {
    put("My Documents/Letter to Ann.doc", 7);
    EXPECT_EQ(entries({"mydocu~1"}), (std::vector<std::pair<std::string, int>>{
                                         {".", 0x10}, {"..", 0x10}, {"LETTER~1.DOC", 0x20}}));
    const std::vector<std::string_view> path = {"MYDOCU~1", "letter~1.doc"};
    EXPECT_EQ(host_path_for(root.string(), {}, path),
              (root / "My Documents/Letter to Ann.doc").string());
    const std::vector<std::string_view> fresh = {"MYDOCU~1", "my-disks.txt"};
    EXPECT_EQ(host_path_for(root.string(), {}, fresh),
              (root / "My Documents/my-disks.txt").string());
    const std::vector<std::string_view> missing = {"NOWHERE", "my-disks.txt"};
    EXPECT_EQ(host_path_for(root.string(), {}, missing), std::nullopt);
}

TEST_F(HostFolder, ThePinnedFolderKeepsItsNameWhenANeighbourTakesItsAlias) {
    put("My Tools/MORVILE", 1);
    const PinnedFolder pin{{"MYTOOL~1"}, (root / "My Tools").string()};
    // Comes before "My Tools" in byte order, so a fresh listing would give it MYTOOL~1.
    put("My Toolbox/OTHER.TXT", 2);

    auto volume = open_host_volume(root.string(), pin);
    std::vector<std::string> names;
    for (const auto& entry : *volume->directory({}))
        names.emplace_back(entry.name.view());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"MYTOOL~1", "MYTOOL~2"}));
    const auto listed = [&](std::string_view dos_name) {
        const std::vector<std::string_view> path = {dos_name};
        return std::string(volume->directory(path)->back().name.view());
    };
    EXPECT_EQ(listed("MYTOOL~1"), "MORVILE");
    EXPECT_EQ(listed("MYTOOL~2"), "OTHER.TXT");
}

} // namespace
} // namespace morvile::testing
