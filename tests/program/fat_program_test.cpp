// The real program cataloguing real FAT disks made with mkfs.fat and mtools: the tree lines
// byte for byte, which entries a disk shows by their attribute bytes, FAT12, FAT16 and FAT32
// volumes alone or inside a partitioned disk, the figures beside what dosfstools and mtools
// report, and a disk swapped between two disk numbers.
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
namespace fs = std::filesystem;

const std::string branch = "\xC3\xC4";
const std::string last = "\xC0\xC4";
const std::string bar = "\xB3 ";
const std::string crlf = "\r\n";

constexpr std::size_t entry_bytes = 32;
constexpr std::size_t entry_attribute = 11;
constexpr std::size_t name_column_end = 21; // file lines: the size field follows
constexpr std::size_t mark_column_end = 23; // level-4 directory lines: "[DIR]" follows
constexpr std::size_t sector_bytes = 512;
constexpr std::uint32_t partition_first_sector = 2048;
constexpr std::size_t mbr_table = 446;

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Runs a fixture command with the mtools geometry checks off; its output, errors included.
std::string output_of(const std::string& command) {
    const std::string full = "export MTOOLS_SKIP_CHECK=1; " + command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << output;
    return output;
}

// A FAT volume image below a sandbox, filled entry by entry: FAT keeps the order of creation,
// so the directory order of every fixture is the order of the calls.
class FatDisk {
public:
    FatDisk(ProgramSandbox& box, const std::string& name, const std::string& mkfs_options,
            int kilobytes)
        : path_(box.root() / name), source_(box.root() / (name + ".src")) {
        output_of("mkfs.fat " + mkfs_options + " -C " + quoted(path_.string()) + " " +
                  std::to_string(kilobytes));
    }

    const fs::path& path() const { return path_; }

    void file(const std::string& dos_path, std::size_t size) const {
        std::ofstream(source_, std::ios::binary) << std::string(size, 'x');
        output_of("mcopy -i " + image() + " " + quoted(source_.string()) + " " + quoted(dos_path));
    }
    void dir(const std::string& dos_path) const {
        output_of("mmd -i " + image() + " " + quoted(dos_path));
    }
    void attrib(const std::string& flags, const std::string& dos_path) const {
        output_of("mattrib -i " + image() + " " + flags + " " + quoted(dos_path));
    }

    // The attribute byte of the directory entry whose 11-byte name is `fcb_name`.
    std::uint8_t attribute(std::string_view fcb_name) const {
        const std::string bytes = read_bytes(path_);
        const auto at = entry(bytes, fcb_name);
        return static_cast<std::uint8_t>(bytes[at + entry_attribute]);
    }
    // Sets what mattrib will not: a directory with other bits beside its own.
    void set_attribute(std::string_view fcb_name, std::uint8_t value) const {
        std::string bytes = read_bytes(path_);
        bytes[entry(bytes, fcb_name) + entry_attribute] = static_cast<char>(value);
        std::ofstream(path_, std::ios::binary) << bytes;
    }

private:
    std::string image() const { return quoted(path_.string()); }

    static std::size_t entry(const std::string& bytes, std::string_view fcb_name) {
        for (std::size_t at = 0; at + entry_bytes <= bytes.size(); at += entry_bytes) {
            if (bytes.compare(at, fcb_name.size(), fcb_name) == 0)
                return at;
        }
        ADD_FAILURE() << "no entry " << fcb_name;
        return 0;
    }

    fs::path path_;
    fs::path source_;
};

struct Figures {
    std::int64_t size = -1;
    std::int64_t free = -1;
};

// mdir's free bytes, printed with blanks between groups of three digits.
std::int64_t mdir_free(const std::string& mdir_output) {
    const auto at = mdir_output.find(" bytes free");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no free bytes in\n" << mdir_output;
        return -1;
    }
    const auto line = mdir_output.rfind('\n', at) + 1;
    std::string digits;
    for (const char c : mdir_output.substr(line, at - line)) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return std::stoll(digits);
}

// The disk size as data clusters times cluster bytes (fsck.fat), the free bytes as mdir counts.
Figures figures_of(const fs::path& image) {
    Figures figures;
    const std::string fsck = output_of("fsck.fat -n -v " + quoted(image.string()));
    const std::string marker = " data clusters (";
    if (const auto at = fsck.find(marker); at != std::string::npos)
        figures.size = std::stoll(fsck.substr(at + marker.size()));
    else
        ADD_FAILURE() << "no data clusters in\n" << fsck;
    figures.free = mdir_free(output_of("mdir -i " + quoted(image.string()) + " ::"));
    return figures;
}

// A file line: `lead` (prefix and glyph), the name padded to column 21, the size in 7 columns.
std::string file_line(const std::string& lead, const std::string& name, std::int64_t size) {
    std::string digits = std::to_string(size);
    if (digits.size() < 7)
        digits.insert(0, 7 - digits.size(), ' ');
    return lead + name + std::string(name_column_end - lead.size() - name.size(), ' ') + digits;
}

std::string dir_line(const std::string& lead, const std::string& name) {
    return lead + name + "\\";
}

std::string section(int number, const std::vector<std::string>& tree, const Figures& figures) {
    std::string text =
        "----------disk#" + std::to_string(number) + "-----------" + crlf + "A:\\" + crlf;
    if (tree.empty())
        text += " This disk is empty" + crlf;
    for (const auto& line : tree)
        text += line + crlf;
    const std::int64_t used = figures.size - figures.free;
    return text + " All files use " + std::to_string(used) + " bytes" + crlf + " " +
           std::to_string(figures.free) + " bytes free" + crlf;
}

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
FatDisk boot_floppy(ProgramSandbox& box, const std::string& name) {
    FatDisk disk(box, name, "", 1440);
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
    const FatDisk disk(box, "c.img", "-F 16", 32768);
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
    const Figures figures = figures_of(disk.path());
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
    EXPECT_EQ(catalogue(box, disk.path()).report, section(1, tree, figures));
}

// Only entries without the hidden and system bits are shown; at the root a directory with
// any other bit beside its own is a file line of size 0 and is not entered, below the root it
// is not shown at all. The volume label is never an entry.
TEST(FatProgram, AttributesDecideWhatIsShown) {
    ProgramSandbox box;
    const FatDisk disk(box, "a.img", "-n MYDISK", 1440);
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
    const Figures figures = figures_of(disk.path());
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
    EXPECT_EQ(catalogue(box, disk.path()).report, section(1, tree, figures));
}

struct MbrEntry {
    std::uint8_t type;
    std::uint32_t first_sector;
    std::uint32_t sectors;
};

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// A whole-disk image: an MBR with `table`, and each volume file at its partition's sector.
void write_partitioned_disk(const fs::path& disk, const std::vector<MbrEntry>& table,
                            const std::vector<fs::path>& volumes) {
    std::string bytes(partition_first_sector * sector_bytes, '\0');
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::size_t at = mbr_table + 16 * i;
        bytes[at + 4] = static_cast<char>(table[i].type);
        put32(bytes, at + 8, table[i].first_sector);
        put32(bytes, at + 12, table[i].sectors);
    }
    bytes[510] = '\x55';
    bytes[511] = '\xAA';
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const std::string volume = read_bytes(volumes[i]);
        const std::size_t at = table[i + 1].first_sector * sector_bytes;
        bytes.resize(at, '\0');
        bytes += volume;
    }
    std::ofstream(disk, std::ios::binary) << bytes;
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
        const FatDisk disk(box, "volume.img", options, kind.kilobytes);
        disk.file("::/COMMAND.COM", 1000);
        disk.dir("::/DOS");
        disk.file("::/DOS/EDIT.COM", 413);
        disk.dir("::/DOS/UTIL");
        disk.file("::/DOS/UTIL/SORT.EXE", 2000);
        disk.file("::/AUTOEXEC.BAT", 30);
        const Figures figures = figures_of(disk.path());
        fs::path drive = disk.path();
        if (kind.partition_type != 0) {
            // A Linux partition comes first in the table, another FAT disk after ours.
            const FatDisk other(box, "other.img", "", 1440);
            other.file("::/OTHER.TXT", 5);
            const auto sectors = static_cast<std::uint32_t>(kind.kilobytes * 2);
            drive = box.root() / "whole-disk.img";
            write_partitioned_disk(drive,
                                   {{0x83, 1, partition_first_sector - 1},
                                    {kind.partition_type, partition_first_sector, sectors},
                                    {0x01, partition_first_sector + sectors, 2880}},
                                   {disk.path(), other.path()});
        }
        EXPECT_EQ(catalogue(box, drive).report, section(1, tree, figures));
    }
}

// 500 entries fill a listing: 600 files and 3 subdirectories give the first 500 files, the
// 500th as the last line, and no subdirectory.
TEST(FatProgram, BranchWithSixHundredFilesShowsItsFirstFiveHundred) {
    ProgramSandbox box;
    const FatDisk disk(box, "a.img", "", 1440);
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
    output_of("cd " + quoted(files.string()) + " && mcopy -i " + quoted(disk.path().string()) +
              " F*.TXT ::/BIG/");
    disk.dir("::/BIG/SUBB");
    disk.dir("::/BIG/SUBC");
    disk.file("::/BIG/SUBA/IN.TXT", 1);

    std::vector<std::string> tree = {dir_line(last, "BIG")};
    for (int i = 0; i < 500; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        tree.push_back(file_line("  " + (i == 499 ? last : branch), name, i));
    }
    EXPECT_EQ(catalogue(box, disk.path()).report, section(1, tree, figures_of(disk.path())));
}

// One entry of `mdir -/ -a`: the short name as stored, its size or -1 for a directory, and the
// long name mtools names its directory by.
struct MdirEntry {
    std::string name;
    std::int64_t size = -1;
    std::string long_name;
};

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The entries of each directory in disk order, keyed by mtools' "Directory for" path.
std::map<std::string, std::vector<MdirEntry>> mdir_tree(const std::string& output) {
    std::map<std::string, std::vector<MdirEntry>> tree;
    // Name and extension stand in fixed columns; size or <DIR>, date, time and the long name
    // (where there is one) follow.
    static const std::regex rest(R"(^ +(<DIR>|\d+) +\S+ +\S+(?:  (.+))?$)");
    static const std::regex header(R"(^Directory for (.*)$)");
    const auto trimmed = [](std::string text) {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    };
    std::string directory;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = trimmed(output.substr(start, end - start));
        start = end + 1;
        std::smatch match;
        if (std::regex_match(line, match, header)) {
            directory = match[1];
            tree[directory];
            continue;
        }
        if (directory.empty() || line.size() <= 12 || line[0] == ' ' || line[8] != ' ')
            continue;
        const std::string tail = line.substr(12);
        if (!std::regex_match(tail, match, rest))
            continue;
        const std::string base = trimmed(line.substr(0, 8));
        const std::string extension = trimmed(line.substr(9, 3));
        if (base == "." || base == "..")
            continue;
        const std::string shown = extension.empty() ? base : base + "." + extension;
        MdirEntry e;
        // mdir shows a name by the case bits that Windows NT keeps; the bytes are upper case.
        e.name = upper(shown);
        e.size = match[1] == "<DIR>" ? -1 : std::stoll(match[1]);
        e.long_name = match[2].matched ? std::string(match[2]) : shown;
        tree[directory].push_back(e);
    }
    return tree;
}

// The tree lines the program writes for the mdir directory `dir` at `level`.
void expected_tree(const std::map<std::string, std::vector<MdirEntry>>& mdir,
                   const std::string& dir, int level, const std::string& prefix,
                   std::vector<std::string>& lines) {
    const auto found = mdir.find(dir);
    ASSERT_NE(found, mdir.end()) << dir;
    std::vector<const MdirEntry*> order;
    for (const auto& e : found->second) {
        if (e.size >= 0)
            order.push_back(&e);
    }
    for (const auto& e : found->second) {
        if (e.size < 0)
            order.push_back(&e);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        const bool is_last = i + 1 == order.size();
        const std::string lead = prefix + (is_last ? last : branch);
        const MdirEntry& e = *order[i];
        if (e.size >= 0) {
            lines.push_back(file_line(lead, e.name, e.size));
        } else if (level == 4) {
            lines.push_back(lead + e.name +
                            std::string(mark_column_end - lead.size() - e.name.size(), ' ') +
                            "[DIR]");
        } else {
            lines.push_back(dir_line(lead, e.name));
            expected_tree(mdir, dir + (dir.ends_with('/') ? "" : "/") + e.long_name, level + 1,
                          prefix + (is_last ? "  " : bar), lines);
        }
    }
}

// Long and lower-case host names get the short names mtools stored for them, as mdir shows.
TEST(FatProgram, NamesAndFreeBytesAgreeWithMdir) {
    ProgramSandbox box;
    const FatDisk disk(box, "a.img", "", 1440);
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
    output_of("cd " + quoted((box.root() / "mixed").string()) + " && mcopy -s -i " +
              quoted(disk.path().string()) + " * ::/");
    const std::string listing = output_of("mdir -/ -a -i " + quoted(disk.path().string()) + " ::");
    const auto mdir = mdir_tree(listing);
    std::vector<std::string> tree;
    expected_tree(mdir, "::/", 1, "", tree);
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
    const Figures figures{figures_of(disk.path()).size, mdir_free(listing)};
    EXPECT_EQ(catalogue(box, disk.path()).report, section(1, tree, figures)) << listing;
}

// Every disk number reads the drive afresh: a floppy, then a FAT16 disk renamed over the same
// image file, then no image at all.
TEST(FatProgram, ImageSwappedBetweenDiskNumbers) {
    ProgramSandbox box;
    const auto first = boot_floppy(box, "drive.img");
    const Figures first_figures = figures_of(first.path());
    const FatDisk second(box, "second.img", "-F 16", 32768);
    second.dir("::/GAMES");
    second.file("::/README.1ST", 77);
    const Figures second_figures = figures_of(second.path());

    LiveProgram program(box, {{"A"}, {{"MORVILE_DRIVE_A", first.path().string()}}});
    const auto report_holds = [&](const std::string& text) {
        return wait_until([&] { return box.report_exists() && box.report() == text; }, 5s);
    };
    const std::string section1 =
        section(1,
                {file_line(branch, "CONFIG.SYS", 98), file_line(branch, "AUTOEXEC.BAT", 512),
                 dir_line(last, "DOS")},
                first_figures);
    program.type("1\n1\n");
    ASSERT_TRUE(report_holds(section1)) << box.report();

    fs::rename(second.path(), first.path());
    const std::string section2 =
        section(2, {file_line(branch, "README.1ST", 77), dir_line(last, "GAMES")}, second_figures);
    program.type("2\n");
    ASSERT_TRUE(report_holds(section1 + section2)) << box.report();

    fs::remove(first.path());
    program.type("3\n0\n");
    program.end_input();
    const auto result = program.wait(10s);
    EXPECT_EQ(result.exit_code, 0) << result.screen;
    EXPECT_EQ(box.report(), section1 + section2 + section(3, {}, {-1, -1}));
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
        const FatDisk floppy(box, "floppy.img", "", 1440);
        const fs::path drive = box.root() / "drive.img";
        if (c.bytes != std::string::npos)
            box.write_file("drive.img", read_bytes(floppy.path()).substr(0, c.bytes));
        EXPECT_EQ(catalogue(box, drive).report, section(1, {}, {-1, -1}));
    }
}

} // namespace
} // namespace morvile::testing
