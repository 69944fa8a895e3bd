// The real program with a disk changer: several paths behind one letter, one per disk number,
// any kinds mixed, and no disk after the last.
#include "tests/support/fat_image.hpp"
#include "tests/support/fault_support.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace glyph;

TEST(ChangerProgram, EachDiskNumberTakesTheNextPathThenNoDisk) {
    ProgramSandbox box;
    const FatImage first(box.root() / "first.img", "", 1440);
    first.file("::/CONFIG.SYS", 98);
    first.dir("::/DOS");
    const FatImage second(box.root() / "second.img", "-F 16", 16384);
    second.file("::/README.1ST", 77);
    // A tmpfs of its own, so that no other writer on the machine moves the folder's figures.
    const auto folder_dir = box.make_dir("folder");
    const auto mount = ScopedMount::tmpfs(folder_dir, "1m");
    if (!mount)
        GTEST_SKIP() << "this machine does not allow a tmpfs mount for the folder in the stack";
    box.write_file("folder/NOTES.TXT", std::string(300, 'n'));
    box.write_file("cd/DISC/INSTALL.EXE", std::string(1234, 'i'));
    const fs::path iso = box.root() / "disc.iso";
    shell_output("genisoimage -quiet -o " + shell_quoted(iso.string()) + " " +
                 shell_quoted((box.root() / "cd").string()));
    // The disc's size as isoinfo reads it from the volume descriptor: blocks of 2048 bytes.
    const std::string info = shell_output("isoinfo -d -i " + shell_quoted(iso.string()));
    const auto blocks_at = info.find("Volume size is: ");
    ASSERT_NE(blocks_at, std::string::npos) << info;
    const std::int64_t iso_size = std::stoll(info.substr(blocks_at + 16)) * 2048;

    const std::string stack = first.path().string() + ":" + (box.root() / "gone.img").string() +
                              ":" + (box.root() / "folder").string() + ":" +
                              second.path().string() + ":" + iso.string();
    const auto run = box.run({"A"}, numbers_up_to(7), {{"MORVILE_DRIVE_A", stack}}, {}, 30s);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.screen;

    const auto folder = host_figures(box.root() / "folder");
    const std::string expected =
        drive_section(1, {file_line(branch, "CONFIG.SYS", 98), dir_line(last, "DOS")},
                      fat_figures(first.path())) +
        drive_section(2, {}, {}) +
        drive_section(3, {file_line(last, "NOTES.TXT", 300)}, {folder.size, folder.free}) +
        drive_section(4, {file_line(last, "README.1ST", 77)}, fat_figures(second.path())) +
        drive_section(5, {dir_line(last, "DISC"), file_line(space + last, "INSTALL.EXE", 1234)},
                      {iso_size, 0}) +
        drive_section(6, {}, {}) + drive_section(7, {}, {});
    EXPECT_EQ(box.report(), expected);
}

// A single path is no changer: every disk number reads it afresh, as long as the run goes on.
TEST(ChangerProgram, OnePathStaysInTheDriveForEveryNumber) {
    ProgramSandbox box;
    const FatImage only(box.root() / "only.img", "", 1440);
    only.file("::/A.TXT", 5);
    const auto run =
        box.run({"A"}, numbers_up_to(3), {{"MORVILE_DRIVE_A", only.path().string()}}, {}, 30s);
    ASSERT_EQ(run.exit_code, 0) << run.screen;
    const MeasuredFigures figures = fat_figures(only.path());
    const std::vector<std::string> tree{file_line(last, "A.TXT", 5)};
    EXPECT_EQ(box.report(), drive_section(1, tree, figures) + drive_section(2, tree, figures) +
                                drive_section(3, tree, figures));
}

} // namespace
} // namespace morvile::testing
