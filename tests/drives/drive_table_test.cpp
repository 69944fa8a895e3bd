// The drive table: one path or a changer's stack behind a letter, and which disk each scan finds.
#include "drives/drive_table.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace morvile {
namespace {

namespace fs = std::filesystem;

class DriveTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"one", "two", "three"})
            fs::create_directory(root / name);
    }
    std::string dir(const char* name) const { return (root / name).string(); }

    // Which scans (0 to `scans` - 1) find a disk in drive A:.
    std::vector<bool> ready(DriveTable& table, std::size_t scans) const {
        std::vector<bool> out;
        for (std::size_t scan = 0; scan < scans; ++scan)
            out.push_back(table.open_volume('A', scan) != nullptr);
        return out;
    }

    testing::ScratchDir scratch_{"morvile-drives-"};
    fs::path root = scratch_.path();
};

TEST_F(DriveTableTest, OnePathIsTheDiskOfEveryScan) {
    DriveTable table;
    table.map('A', dir("one"));
    EXPECT_EQ(table.host_path('A'), dir("one"));
    EXPECT_EQ(ready(table, 4), (std::vector<bool>{true, true, true, true}));
}

TEST_F(DriveTableTest, ChangerGivesEachScanTheNextPathThenNoDisk) {
    struct Case {
        const char* name;
        std::string value;
        std::vector<bool> ready;
    };
    const Case cases[] = {
        {"ThreeFolders",
         dir("one") + ":" + dir("two") + ":" + dir("three"),
         {true, true, true, false, false}},
        {"MissingPathKeepsItsPlace",
         dir("one") + ":" + dir("gone") + ":" + dir("two"),
         {true, false, true, false}},
        {"EmptyPieceKeepsItsPlace", dir("one") + "::" + dir("two"), {true, false, true, false}},
        {"TrailingSeparator", dir("one") + ":", {true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriveTable table;
        table.map('A', c.value);
        EXPECT_EQ(table.host_path('A'), std::nullopt);
        EXPECT_EQ(ready(table, c.ready.size()), c.ready);
    }
}

TEST_F(DriveTableTest, EnvironmentMapsLettersAndTheHostRoot) {
    const std::map<std::string, std::string> env{
        {"MORVILE_DRIVE_A", dir("one") + ":" + dir("two")},
        {"MORVILE_DRIVE_B", dir("three")},
        {"MORVILE_DRIVE_C", ""},
        {"MORVILE_DRIVE_Z", dir("one")},
    };
    auto table = DriveTable::from_environment([&](const char* name) -> const char* {
        const auto at = env.find(name);
        return at == env.end() ? nullptr : at->second.c_str();
    });
    EXPECT_EQ(ready(table, 3), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(table.host_path('B'), dir("three"));
    EXPECT_EQ(table.open_volume('C'), nullptr);
    EXPECT_EQ(table.host_path('Z'), "/");
}

// "." sums the file system of the program's folder; every other drive, and Z: itself when no
// folder is given, sums its own root's.
TEST_F(DriveTableTest, AFiguresFolderGivesTheFiguresOfItsFileSystem) {
    const auto figures_of = [](const char* path) {
        struct statvfs fs {};
        EXPECT_EQ(::statvfs(path, &fs), 0) << path;
        const auto fragment = static_cast<std::int64_t>(fs.f_frsize);
        return DiskFigures{static_cast<std::int64_t>(fs.f_blocks) * fragment,
                           static_cast<std::int64_t>(fs.f_bavail) * fragment};
    };
    // /proc is a file system of its own on every Linux, of size 0.
    const auto proc = figures_of("/proc");
    ASSERT_NE(proc.size, figures_of("/").size);

    DriveTable table = DriveTable::from_environment([](const char*) { return nullptr; });
    EXPECT_EQ(table.open_volume(host_root_letter)->figures().size, figures_of("/").size);
    table.measure_at(host_root_letter, "/proc");
    EXPECT_EQ(table.open_volume(host_root_letter)->figures().size, proc.size);
    table.map('A', dir("one"));
    EXPECT_EQ(table.open_volume('A')->figures().size, figures_of(dir("one").c_str()).size);
}

} // namespace
} // namespace morvile
