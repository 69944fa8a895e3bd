// The real program cataloguing real FAT disks made with mkfs.fat and mtools: the tree lines
// byte for byte, which entries a disk shows by their attribute bytes, FAT12, FAT16 and FAT32
// volumes alone or inside a partitioned disk, the figures beside what dosfstools and mtools
// report, and a disk swapped between two disk numbers.
#include "tests/support/fat_image.hpp"
#include "tests/support/fault_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;
using namespace glyph;
namespace fs = std::filesystem;
using fat_image::partition_first_sector;

struct Catalogue {
    RunResult run;
    std::string report;
};

// One run on drive A: report overwritten, disk 1 catalogued, then 0.
Catalogue catalogue(const ProgramSandbox& box, const fs::path& drive) {
    Catalogue result;
    result.run = box.run({"A"}, "1\n1\n0\n", {{"MORVILE_DRIVE_A", drive.string()}}, {}, 20s);
    EXPECT_FALSE(result.run.timed_out);
    EXPECT_EQ(result.run.exit_code, 0) << result.run.screen;
    result.report = box.report();
    return result;
}

// CONFIG.SYS (98 bytes), the empty directory DOS, AUTOEXEC.BAT (512 bytes), in that order.
FatImage boot_floppy(ProgramSandbox& box, const std::string& name) {
    FatImage disk(box.root() / name, "", 1440);
    disk.file("::/CONFIG.SYS", 98);
    disk.dir("::/DOS");
    disk.file("::/AUTOEXEC.BAT", 512);
    return disk;
}

TEST(FatProgram, BootFloppyGivesItsTreeAndTheFiguresOfItsFat) {
    ProgramSandbox box;
    const auto disk = boot_floppy(box, "a.img");
    const auto run = catalogue(box, disk.path());
    const std::string tree = "\xC3\xC4"
                             "CONFIG.SYS              98\r\n"
                             "\xC3\xC4"
                             "AUTOEXEC.BAT           512\r\n"
                             "\xC0\xC4"
                             "DOS\\\r\n"
                             " All files use 1536 bytes\r\n"
                             " 1456128 bytes free\r\n";
    EXPECT_EQ(run.report, "----------disk#1-----------" + crlf + "A:\\" + crlf + tree);
    // The screen has the same lines without the target line, in UTF-8 with "\n".
    EXPECT_NE(run.run.screen.find("----------disk#1-----------\n" + screen_text(tree)),
              std::string::npos)
        << run.run.screen;
}

TEST(FatProgram, FourLevelsOfAFat16Disk) {
    ProgramSandbox box;
    const FatImage disk(box.root() / "c.img", "-F 16", 32768);
    disk.file("::/LETTER.DOC", 412);
    disk.dir("::/TOOLS");
    disk.file("::/TOOLS/EDIT.COM", 413);
    disk.file("::/TOOLS/SORT.EXE", 1024);
    disk.file("::/SETUP.EXE", 16384);
    disk.dir("::/PROJECTS");
    disk.file("::/PROJECTS/README.TXT", 1000);
    disk.dir("::/PROJECTS/REPORTS");
    disk.file("::/PROJECTS/REPORTS/INDEX.DAT", 96);
    disk.dir("::/PROJECTS/REPORTS/ARCHIVE");
    disk.file("::/PROJECTS/REPORTS/ARCHIVE/BACKUP.ZIP", 1193181);
    disk.file("::/PROJECTS/REPORTS/ARCHIVE/DATABASE.BIN", 65535);
    disk.dir("::/PROJECTS/REPORTS/ARCHIVE/OLD");
    disk.file("::/PROJECTS/REPORTS/ARCHIVE/OLD/HIDDEN.TXT", 7);
    disk.dir("::/PROJECTS/REPORTS/EMPTY");
    const MeasuredFigures figures = fat_figures(disk.path());
    ASSERT_EQ(figures.size, 16343 * 2048); // mkfs.fat's layout of a 32 MiB FAT16 volume

    const std::vector<std::string> tree = {
        branch + "LETTER.DOC             412",
        branch + "SETUP.EXE            16384",
        branch + "TOOLS\\",
        bar + branch + "EDIT.COM             413",
        bar + last + "SORT.EXE            1024",
        last + "PROJECTS\\",
        "  " + branch + "README.TXT          1000",
        "  " + last + "REPORTS\\",
        "    " + branch + "INDEX.DAT           96",
        "    " + branch + "ARCHIVE\\",
        "    " + bar + branch + "BACKUP.ZIP   1193181",
        "    " + bar + branch + "DATABASE.BIN   65535",
        "    " + bar + last + "OLD            [DIR]",
        "    " + last + "EMPTY\\",
    };
    EXPECT_EQ(catalogue(box, disk.path()).report, drive_section(1, tree, figures));
}

// Only entries without the hidden and system bits are shown; at the root a directory with
// any other bit beside its own is a file line of size 0 and is not entered, below the root it
// is not shown at all. The volume label is never an entry.
TEST(FatProgram, AttributesDecideWhatIsShown) {
    ProgramSandbox box;
    const FatImage disk(box.root() / "a.img", "-n MYDISK", 1440);
    struct Entry {
        const char* path;
        const char* fcb_name;
        int size; // -1: a directory
        const char* mattrib;
        std::uint8_t attribute;
    };
    const Entry entries[] = {
        {"::/PLAIN.TXT", "PLAIN   TXT", 10, "-a", 0x00},
        {"::/ARCHIVE.TXT", "ARCHIVE TXT", 20, "", 0x20},
        {"::/RDONLY.TXT", "RDONLY  TXT", 30, "+r", 0x21},
        {"::/RO.TXT", "RO      TXT", 40, "-a +r", 0x01},
        {"::/HIDDEN.TXT", "HIDDEN  TXT", 50, "+h", 0x22},
        {"::/SYSTEM.SYS", "SYSTEM  SYS", 60, "+s", 0x24},
        {"::/HIDDIR", "HIDDIR     ", -1, "+h", 0x12},
        {"::/HIDDIR/SEEN.TXT", "SEEN    TXT", 1, "", 0x20},
        {"::/DIR30", "DIR30      ", -1, "", 0x30},
        {"::/DIR30/INSIDE.TXT", "INSIDE  TXT", 2, "", 0x20},
        {"::/DIR11", "DIR11      ", -1, "", 0x11},
        {"::/SUB", "SUB        ", -1, "", 0x10},
        {"::/SUB/SPLAIN.TXT", "SPLAIN  TXT", 11, "-a", 0x00},
        {"::/SUB/SARCH.TXT", "SARCH   TXT", 21, "", 0x20},
        {"::/SUB/SRDONLY.TXT", "SRDONLY TXT", 31, "+r", 0x21},
        {"::/SUB/SRO.TXT", "SRO     TXT", 41, "-a +r", 0x01},
        {"::/SUB/SHIDDEN.TXT", "SHIDDEN TXT", 51, "+h", 0x22},
        {"::/SUB/SSYSTEM.SYS", "SSYSTEM SYS", 61, "+s -a", 0x04},
        {"::/SUB/SHIDDIR", "SHIDDIR    ", -1, "+h", 0x12},
        {"::/SUB/SDIR30", "SDIR30     ", -1, "", 0x30},
        {"::/SUB/SDIR30/DEEP.TXT", "DEEP    TXT", 3, "", 0x20},
        {"::/SUB/SDIR11", "SDIR11     ", -1, "", 0x11},
        {"::/SUB/SVIS", "SVIS       ", -1, "", 0x10},
    };
    for (const auto& e : entries) {
        if (e.size < 0)
            disk.dir(e.path);
        else
            disk.file(e.path, static_cast<std::size_t>(e.size));
        if (*e.mattrib != '\0')
            disk.attrib(e.mattrib, e.path);
    }
    const MeasuredFigures figures = fat_figures(disk.path());
    for (const auto& e : entries) {
        if (e.attribute == 0x30 || e.attribute == 0x11)
            disk.set_attribute(e.fcb_name, e.attribute);
        ASSERT_EQ(disk.attribute(e.fcb_name), e.attribute) << e.path;
    }
    ASSERT_EQ(disk.attribute("MYDISK     "), 0x08);

    const std::vector<std::string> tree = {
        file_line(branch, "PLAIN.TXT", 10),
        file_line(branch, "ARCHIVE.TXT", 20),
        file_line(branch, "RDONLY.TXT", 30),
        file_line(branch, "RO.TXT", 40),
        file_line(branch, "DIR30", 0),
        file_line(branch, "DIR11", 0),
        dir_line(last, "SUB"),
        file_line("  " + branch, "SPLAIN.TXT", 11),
        file_line("  " + branch, "SARCH.TXT", 21),
        file_line("  " + branch, "SRDONLY.TXT", 31),
        file_line("  " + branch, "SRO.TXT", 41),
        dir_line("  " + last, "SVIS"),
    };
    EXPECT_EQ(catalogue(box, disk.path()).report, drive_section(1, tree, figures));
}

TEST(FatProgram, EveryFatTypeAloneAndInAPartition) {
    struct Kind {
        const char* name;
        const char* mkfs_options;
        int kilobytes;
        std::uint8_t partition_type; // 0: the volume alone
    };
    const Kind kinds[] = {
        {"Fat12Floppy", "", 1440, 0},
        {"Fat12Disk", "-F 12 -s 4", 8192, 0},
        {"Fat16", "-F 16", 32768, 0},
        {"Fat32", "-F 32", 40960, 0},
        {"Fat16InPartition", "-F 16 -h 2048", 32768, 0x06},
        {"Fat32InPartition", "-F 32 -h 2048", 40960, 0x0C},
    };
    const std::vector<std::string> tree = {
        file_line(branch, "COMMAND.COM", 1000),
        file_line(branch, "AUTOEXEC.BAT", 30),
        dir_line(last, "DOS"),
        file_line("  " + branch, "EDIT.COM", 413),
        dir_line("  " + last, "UTIL"),
        file_line("    " + last, "SORT.EXE", 2000),
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ProgramSandbox box;
        const std::string options = std::string("-n KINDTEST ") + kind.mkfs_options;
        const FatImage disk(box.root() / "volume.img", options, kind.kilobytes);
        disk.file("::/COMMAND.COM", 1000);
        disk.dir("::/DOS");
        disk.file("::/DOS/EDIT.COM", 413);
        disk.dir("::/DOS/UTIL");
        disk.file("::/DOS/UTIL/SORT.EXE", 2000);
        disk.file("::/AUTOEXEC.BAT", 30);
        const MeasuredFigures figures = fat_figures(disk.path());
        fs::path drive = disk.path();
        if (kind.partition_type != 0) {
            // A Linux partition comes first in the table, another FAT disk after ours.
            const FatImage other(box.root() / "other.img", "", 1440);
            other.file("::/OTHER.TXT", 5);
            const auto sectors = static_cast<std::uint32_t>(kind.kilobytes * 2);
            drive = box.root() / "whole-disk.img";
            write_partitioned_disk(drive,
                                   {{0, 0x83, 1, partition_first_sector - 1},
                                    {0, kind.partition_type, partition_first_sector, sectors},
                                    {0, 0x01, partition_first_sector + sectors, 2880}},
                                   {disk.path(), other.path()});
        }
        EXPECT_EQ(catalogue(box, drive).report, drive_section(1, tree, figures));
    }
}

// 500 entries fill a listing: 600 files and 3 subdirectories give the first 500 files, the
// 500th as the last line, and no subdirectory.
TEST(FatProgram, BranchWithSixHundredFilesShowsItsFirstFiveHundred) {
    ProgramSandbox box;
    const FatImage disk(box.root() / "a.img", "", 1440);
    disk.dir("::/BIG");
    disk.dir("::/BIG/SUBA");
    const fs::path files = box.make_dir("files");
    for (int i = 0; i < 600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        std::ofstream(files / name, std::ios::binary)
            << std::string(static_cast<std::size_t>(i), 'x');
    }
    // The shell sorts the names, so the files are made in the order of their numbers.
    shell_output("cd " + shell_quoted(files.string()) + " && mcopy -i " +
                 shell_quoted(disk.path().string()) + " F*.TXT ::/BIG/");
    disk.dir("::/BIG/SUBB");
    disk.dir("::/BIG/SUBC");
    disk.file("::/BIG/SUBA/IN.TXT", 1);

    std::vector<std::string> tree = {dir_line(last, "BIG")};
    for (int i = 0; i < 500; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        tree.push_back(file_line("  " + (i == 499 ? last : branch), name, i));
    }
    EXPECT_EQ(catalogue(box, disk.path()).report, drive_section(1, tree, fat_figures(disk.path())));
}

// Long and lower-case host names get the short names mtools stored for them, as mdir shows.
TEST(FatProgram, NamesAndFreeBytesAgreeWithMdir) {
    ProgramSandbox box;
    const FatImage disk(box.root() / "a.img", "", 1440);
    const auto write = [&](const std::string& relative, std::size_t size) {
        box.write_file("mixed/" + relative, std::string(size, 'x'));
    };
    write("Long File Name.txt", 300);
    write("Long File Name 2.txt", 301);
    write("readme.txt", 12);
    write("MixedCase.Doc", 600);
    write("a.b.c.txt", 1);
    write("NOEXT", 2);
    write("Program Files/verylongname.html", 1500);
    write("Program Files/short.c", 3);
    write("Program Files/My Documents/note.txt", 4);
    write("Program Files/My Documents/Deeper Still/Deepest/too deep.txt", 5);
    write("Program Files/My Documents/Deeper Still/x.y", 6);
    box.make_dir("mixed/empty dir");
    shell_output("cd " + shell_quoted((box.root() / "mixed").string()) + " && mcopy -s -i " +
                 shell_quoted(disk.path().string()) + " * ::/");
    const std::string listing =
        shell_output("mdir -/ -a -i " + shell_quoted(disk.path().string()) + " ::");
    const auto mdir = mdir_tree(listing);
    const std::vector<std::string> tree = expected_tree(listed_tree(mdir));
    // The fixture holds what it is meant to: aliases of long names and a stored upper case.
    for (const auto* alias :
         {"LONGFI~1.TXT", "LONGFI~2.TXT", "MIXEDC~1.DOC", "README.TXT", "ABC~1.TXT"}) {
        const auto& root = mdir.at("::/");
        EXPECT_TRUE(std::any_of(root.begin(), root.end(),
                                [&](const MdirEntry& e) { return e.name == alias; }))
            << alias << "\n"
            << listing;
    }
    ASSERT_GE(tree.size(), 12u) << listing;
    const MeasuredFigures figures{fat_figures(disk.path()).size, mdir_free(listing)};
    EXPECT_EQ(catalogue(box, disk.path()).report, drive_section(1, tree, figures)) << listing;
}

// Every disk number reads the drive afresh: a floppy, then a FAT16 disk renamed over the same
// image file, then no image at all.
TEST(FatProgram, ImageSwappedBetweenDiskNumbers) {
    ProgramSandbox box;
    const auto first = boot_floppy(box, "drive.img");
    const MeasuredFigures first_figures = fat_figures(first.path());
    const FatImage second(box.root() / "second.img", "-F 16", 32768);
    second.dir("::/GAMES");
    second.file("::/README.1ST", 77);
    const MeasuredFigures second_figures = fat_figures(second.path());

    LiveProgram program(box, {{"A"}, {{"MORVILE_DRIVE_A", first.path().string()}}});
    const auto report_holds = [&](const std::string& text) {
        return wait_until([&] { return box.report_exists() && box.report() == text; }, 5s);
    };
    const std::string section1 =
        drive_section(1,
                      {file_line(branch, "CONFIG.SYS", 98), file_line(branch, "AUTOEXEC.BAT", 512),
                       dir_line(last, "DOS")},
                      first_figures);
    program.type("1\n1\n");
    ASSERT_TRUE(report_holds(section1)) << box.report();

    fs::rename(second.path(), first.path());
    const std::string section2 = drive_section(
        2, {file_line(branch, "README.1ST", 77), dir_line(last, "GAMES")}, second_figures);
    program.type("2\n");
    ASSERT_TRUE(report_holds(section1 + section2)) << box.report();

    fs::remove(first.path());
    program.type("3\n0\n");
    program.end_input();
    const auto result = program.wait(10s);
    EXPECT_EQ(result.exit_code, 0) << result.screen;
    EXPECT_EQ(box.report(), section1 + section2 + drive_section(3, {}, {-1, -1}));
}

TEST(FatProgram, DrivesThatAreNotReady) {
    struct Case {
        const char* name;
        std::size_t bytes; // of a floppy image; npos: no file at all
    };
    const Case cases[] = {
        {"MissingImage", std::string::npos},
        {"EmptyFile", 0},
        {"FirstHundredBytesOfAFloppy", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSandbox box;
        const FatImage floppy(box.root() / "floppy.img", "", 1440);
        const fs::path drive = box.root() / "drive.img";
        if (c.bytes != std::string::npos)
            box.write_file("drive.img", read_bytes(floppy.path()).substr(0, c.bytes));
        EXPECT_EQ(catalogue(box, drive).report, drive_section(1, {}, {-1, -1}));
    }
}

} // namespace
} // namespace morvile::testing
