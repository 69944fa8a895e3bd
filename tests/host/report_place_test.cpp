// Where the report's placing rule puts it: the one place that maps its DOS path to a host path.
#include "host/report_place.hpp"

#include "dos/failure.hpp"
#include "tests/support/failure_text.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace morvile::testing {
namespace {

constexpr std::string_view where = "report create";

class ReportPlaceTest : public ::testing::Test {
protected:
    // The rule as the program wires it, over drive variables and MORVILE_REPORT_DIR in `env`.
    static morvile::ReportPlace table(const std::map<std::string, std::string>& env) {
        const auto getenv = [env](const char* name) -> const char* {
            const auto hit = env.find(name);
            return hit == env.end() ? nullptr : hit->second.c_str();
        };
        return morvile::ReportPlace{report_folder_from_environment(getenv),
                                    [getenv](char letter) -> std::optional<HostFolderDrive> {
                                        const std::string variable =
                                            std::string("MORVILE_DRIVE_") + letter;
                                        const char* path = getenv(variable.c_str());
                                        if (path == nullptr)
                                            return std::nullopt;
                                        return HostFolderDrive{path, std::nullopt};
                                    },
                                    CodePage()};
    }

    // Whether the resolution fails with `code`, at the place it is asked for.
    static ::testing::AssertionResult fails(const morvile::ReportPlace& drives,
                                            std::string_view dos_path, std::uint8_t code) {
        return expect_failure([&] { (void)report_host_path(drives, dos_path, where); }, code,
                              where);
    }

    void touch(const std::filesystem::path& relative) const {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << "x";
    }

    ScratchDir scratch_{"morvile-drives-"};
    std::filesystem::path root = scratch_.path();
};

TEST_F(ReportPlaceTest, AnExistingEntryOfTheDosNameInAnyCaseIsUsed) {
    touch("sub/My-Disks.TXT");
    const auto drives = table({{"MORVILE_DRIVE_D", root.string()}});
    EXPECT_EQ(report_host_path(drives, "D:\\SUB\\my-disks.txt", where),
              (root / "sub" / "My-Disks.TXT").string());
    EXPECT_EQ(report_host_path(drives, "d:\\sub\\MY-DISKS.TXT", where),
              (root / "sub" / "My-Disks.TXT").string());
}

TEST_F(ReportPlaceTest, ANewReportGetsTheNameAsSpelled) {
    std::filesystem::create_directories(root / "Long Folder");
    const auto drives = table({{"MORVILE_DRIVE_D", root.string()}});
    EXPECT_EQ(report_host_path(drives, "D:\\LONGFO~1\\my-disks.txt", where),
              (root / "Long Folder" / "my-disks.txt").string());
}

TEST_F(ReportPlaceTest, PathsThatNameNoWritableFolderFailWithTheirCode) {
    touch("disk.img");
    const auto drives = table({{"MORVILE_DRIVE_D", root.string()},
                               {"MORVILE_DRIVE_F", (root / "disk.img").string()},
                               {"MORVILE_DRIVE_G", (root / "missing").string()}});
    struct Case {
        const char* dos_path;
        std::uint8_t code;
    };
    for (const Case& c : {
             // No drive letter: the program's own path was not to be had, so the folder
             // beside it is not known either.
             Case{"my-disks.txt", 3}, Case{"", 3}, Case{"\\my-disks.txt", 3},
             Case{"D:\\NOSUCH\\my-disks.txt", 3}, Case{"D:\\\\my-disks.txt", 3}, Case{"D:\\", 3},
             Case{"Q:\\my-disks.txt", 152}, // no drive behind the letter
             Case{"G:\\my-disks.txt", 152}, // a path that does not exist
             Case{"F:\\my-disks.txt", 150}, // a FAT disk is never written
         }) {
        EXPECT_TRUE(fails(drives, c.dos_path, c.code)) << c.dos_path;
    }
    EXPECT_EQ(report_host_path(drives, "D:\\my-disks.txt", where),
              (root / "my-disks.txt").string());
}

TEST_F(ReportPlaceTest, AReportFolderHoldsTheReportWhateverTheDosPathNames) {
    touch("reports/MY-DISKS.txt");
    std::filesystem::create_directories(root / "empty");
    const auto in = [&](const char* folder) {
        return table(
            {{"MORVILE_DRIVE_D", root.string()}, {"MORVILE_REPORT_DIR", (root / folder).string()}});
    };
    const std::string existing = (root / "reports" / "MY-DISKS.txt").string();
    EXPECT_EQ(report_host_path(in("reports"), "Z:\\USR\\BIN\\my-disks.txt", where), existing);
    // Without the program's own path the folder still holds it.
    EXPECT_EQ(report_host_path(in("reports"), "my-disks.txt", where), existing);
    EXPECT_EQ(report_host_path(in("empty"), "D:\\my-disks.txt", where),
              (root / "empty" / "my-disks.txt").string());
    EXPECT_EQ(report_host_path(in("empty"), "Q:my-disks.txt", where),
              (root / "empty" / "my-disks.txt").string());
    // A missing folder, or a file in its place, is a path not found.
    EXPECT_TRUE(fails(in("missing"), "my-disks.txt", code::path_not_found));
    EXPECT_TRUE(fails(in("reports/MY-DISKS.txt"), "my-disks.txt", code::path_not_found));
    EXPECT_TRUE(fails(in("reports"), "Z:\\BIN\\", code::path_not_found));
}

TEST_F(ReportPlaceTest, AnEmptyReportFolderIsNoneSet) {
    touch("my-disks.txt");
    const auto drives = table({{"MORVILE_DRIVE_D", root.string()}, {"MORVILE_REPORT_DIR", ""}});
    EXPECT_EQ(report_host_path(drives, "D:\\my-disks.txt", where),
              (root / "my-disks.txt").string());
    EXPECT_TRUE(fails(drives, "my-disks.txt", code::path_not_found));
}

} // namespace
} // namespace morvile::testing
