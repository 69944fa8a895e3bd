// The figures of "." through the real program: those of the file system that holds the
// program's folder, as MS-DOS gives those of the drive the program lies on.

#include "tests/support/fault_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace morvile::testing {
namespace {

namespace fs = std::filesystem;

struct Summary {
    std::int64_t used = -1;
    std::int64_t free = -1;
};

Summary summary_of(const std::string& report) {
    static const std::regex lines(" All files use (-?[0-9]+) bytes\r\n (-?[0-9]+) bytes free\r\n$");
    std::smatch figures;
    if (!std::regex_search(report, figures, lines)) {
        ADD_FAILURE() << "no summary in\n" << report;
        return {};
    }
    return {std::stoll(figures[1]), std::stoll(figures[2])};
}

// A program on a stick of its own: a 16 MiB tmpfs, a file system other than the root's.
TEST(OwnFolderFigures, DotGivesTheFiguresOfTheProgramsFileSystem) {
    ProgramSandbox box;
    const std::string program = read_bytes(box.program());
    const auto stick = box.program_dir();
    const auto mount = ScopedMount::tmpfs(stick, "16m");
    if (!mount)
        GTEST_SKIP() << "this machine does not allow a tmpfs mount for the program's folder";
    std::ofstream(box.program(), std::ios::binary) << program;
    fs::permissions(box.program(), fs::perms::owner_all);
    box.write_file("bin/DATA.TXT", std::string(100 * 1024, 'x'));
    const auto result = box.run({"."}, "1\n1\n0\n");
    ASSERT_EQ(result.exit_code, 0) << result.screen;
    const std::string report = box.report();
    ASSERT_NE(report.find("DATA.TXT"), std::string::npos) << report;

    const Summary summary = summary_of(report);
    const auto tmpfs = host_figures(stick);
    constexpr std::int64_t sixteen_mib = 16 * 1024 * 1024;
    EXPECT_EQ(tmpfs.size, sixteen_mib);
    EXPECT_EQ(summary.used + summary.free, tmpfs.size);
    // The report grew by a page or so after the figures were taken; nothing else writes here.
    constexpr std::int64_t report_pages = 64 * 1024;
    EXPECT_GE(summary.free, tmpfs.free);
    EXPECT_LT(summary.free - tmpfs.free, report_pages);
    // The program and the data file lie on it.
    EXPECT_GT(summary.used, static_cast<std::int64_t>(program.size()));
    EXPECT_NE(summary.used + summary.free, host_figures("/").size);
}

} // namespace
} // namespace morvile::testing
