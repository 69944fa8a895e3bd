// The figures of "." through the real program: those of the file system that holds the
// program's folder, as MS-DOS gives those of the drive the program lies on.

#include "tests/support/fault_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// A program on a stick of its own: a tmpfs, a file system other than the root's, with room for
// the program (a sanitizer build's is over 20 MiB) and a little more.
TEST(OwnFolderFigures, DotGivesTheFiguresOfTheProgramsFileSystem) {
    ProgramSandbox box;
    const std::string program = read_bytes(box.program());
    constexpr std::int64_t mib = 1024 * 1024;
    const std::int64_t stick_bytes =
        std::max<std::int64_t>(16, static_cast<std::int64_t>(program.size()) / mib + 8) * mib;
    const auto stick = box.program_dir();
    const auto mount = ScopedMount::tmpfs(stick, std::to_string(stick_bytes / mib) + "m");
    if (!mount)
        GTEST_SKIP() << "this machine does not allow a tmpfs mount for the program's folder";
    {
        std::ofstream copy(box.program(), std::ios::binary);
        copy << program;
        copy.close();
        ASSERT_TRUE(copy) << "the program does not fit on its stick";
    }
    fs::permissions(box.program(), fs::perms::owner_all);
    box.write_file("bin/DATA.TXT", std::string(100 * 1024, 'x'));
    const auto result = box.run({"."}, "1\n1\n0\n");
    ASSERT_EQ(result.exit_code, 0) << result.screen;
    const std::string report = box.report();
    ASSERT_NE(report.find("DATA.TXT"), std::string::npos) << report;

    const Summary summary = summary_of(report);
    const auto tmpfs = host_figures(stick);
    EXPECT_EQ(tmpfs.size, stick_bytes);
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
