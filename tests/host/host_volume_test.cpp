// Host folders as drives: attributes, aliases, the pinned folder.
#include "dos/dos_disks.hpp"
#include "host/host_volume.hpp"

#include "tests/support/fakes.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace morvile::testing {
namespace {

class HostFolder : public ::testing::Test {
protected:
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

    ScratchDir scratch_{"morvile-host-"};
    std::filesystem::path root = scratch_.path();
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
