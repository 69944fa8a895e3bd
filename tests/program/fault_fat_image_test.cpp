// Damaged FAT images through the real program: cut short, with absurd boot sector figures,
// with chains that loop, cross or leave the disk, and a directory that never ends. Each run
// ends quickly and normally with either the not-ready summary or the part of the tree that
// could be read.

#include "tests/support/fat_image.hpp"
#include "tests/support/fault_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string not_ready_report = not_ready_section(1, "a:\\");

class DamagedImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        maker_ = std::make_unique<ProgramSandbox>();
        const auto image = maker_->root() / "floppy.img";
        maker_->write_file("src/config.sys", "files=20\r\n");
        maker_->write_file("src/big.dat", std::string(1500, 'x'));
        maker_->write_file("src/o.txt", "other");
        const std::string i = " -i " + shell_quoted(image.string()) + " ";
        const auto src = [](const char* name) {
            return shell_quoted((maker_->root() / "src" / name).string());
        };
        shell_output("mkfs.fat -C " + shell_quoted(image.string()) + " 1440");
        shell_output("mmd" + i + "::DOS ::OTHER ::DOS/LEVEL2 ::DOS/LEVEL2/LEVEL3");
        shell_output("mcopy" + i + src("config.sys") + " ::CONFIG.SYS");
        shell_output("mcopy" + i + src("big.dat") + " ::DOS/BIG.DAT");
        shell_output("mcopy" + i + src("o.txt") + " ::OTHER/O.TXT");
        shell_output("mcopy" + i + src("config.sys") + " ::DOS/LEVEL2/LEVEL3/DEEP.TXT");
        pristine_ = read_bytes(image);
        intact_report_ = report_of(pristine_);
    }
    static void TearDownTestSuite() { maker_.reset(); }

    struct Scan {
        std::string report;
        std::string screen;
    };

    // The report of one scan of `image` as drive A:, checked for a quick, normal end.
    static std::string report_of(const std::string& image) { return scan_of(image).report; }

    static Scan scan_of(const std::string& image) {
        ProgramSandbox box;
        const auto path = box.write_file("disk.img", image);
        const auto started = std::chrono::steady_clock::now();
        const auto result =
            box.run({"a"}, "1\n1\n0\n", {{"MORVILE_DRIVE_A", path.string()}}, {}, 20s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0) << result.screen;
        const std::string report = box.report();
        const auto lines = report_lines(report);
        EXPECT_TRUE(report.ends_with("\r\n"));
        EXPECT_GE(lines.size(), 4u);
        if (lines.size() >= 4) {
            EXPECT_EQ(lines[0], "----------disk#1-----------");
            EXPECT_EQ(lines[1], "a:\\");
            EXPECT_TRUE(lines[lines.size() - 2].starts_with(" All files use "));
            EXPECT_TRUE(lines.back().ends_with(" bytes free"));
        }
        return {report, result.screen};
    }

    static inline std::unique_ptr<ProgramSandbox> maker_;
    static inline std::string pristine_;
    static inline std::string intact_report_;
};

TEST_F(DamagedImage, TheIntactImageListsItsTree) {
    EXPECT_NE(intact_report_.find("DEEP.TXT"), std::string::npos) << intact_report_;
    EXPECT_NE(intact_report_.find("O.TXT"), std::string::npos);
}

TEST_F(DamagedImage, CutShortAtEachStructure) {
    const FloppyImage floppy(pristine_);
    const struct {
        const char* name;
        std::size_t size;
    } cuts[] = {
        {"InsideTheBootSector", 100},
        {"AfterTheBootSector", floppy.fat},
        {"InsideTheFirstFat", floppy.fat + floppy.fat_size / 2},
        {"AfterTheFats", floppy.root},
        {"InsideTheRoot", floppy.root + 64},
        {"AfterTheRoot", floppy.data},
        {"InsideTheData", floppy.data + 3 * floppy.cluster},
        {"ByOneByte", floppy.bytes.size() - 1},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const std::string report = report_of(pristine_.substr(0, cut.size));
        // Either the disk is refused as a whole, or what it holds is shown as far as it goes:
        // a tree, or an empty root beside the figures of the FAT.
        if (report != not_ready_report) {
            EXPECT_TRUE(report.find("\xc4") != std::string::npos ||
                        report.find(" This disk is empty\r\n") != std::string::npos)
                << report;
        }
    }
}

// What a boot sector with one absurd field gives.
enum class Gives {
    not_ready,     // the disk is refused as a whole
    intact_report, // the field is not looked at: the report of the intact disk
    intact_tree,   // the tree of the intact disk, beside figures of the damaged layout
    empty_root,    // a layout whose root holds nothing, with the figures of its FAT
};

// The report without its two summary lines.
std::string without_summary(const std::string& report) {
    auto lines = report_lines(report);
    if (lines.size() >= 2)
        lines.resize(lines.size() - 2);
    std::string text;
    for (const auto& line : lines)
        text += line + crlf;
    return text;
}

TEST_F(DamagedImage, AbsurdBootSectorFigures) {
    // The floppy's 2880 sectors of 512 bytes: 1 boot, 2 FATs of 9, a root of 14, the data.
    constexpr std::int64_t cluster = 512;
    constexpr std::int64_t used_clusters = 10; // the files and directories of the fixture
    const struct {
        const char* name;
        std::size_t offset;
        int bytes;
        std::uint32_t value;
        Gives gives;
        std::int64_t data_clusters = 0; // for an empty root: the clusters its layout has
    } fields[] = {
        {"ZeroBytesPerSector", 11, 2, 0, Gives::not_ready},
        {"OddBytesPerSector", 11, 2, 511, Gives::not_ready},
        {"HugeBytesPerSector", 11, 2, 0xFFFF, Gives::not_ready},
        {"ZeroSectorsPerCluster", 13, 1, 0, Gives::not_ready},
        // A cluster is a power of two sectors; 255 is none.
        {"HugeSectorsPerCluster", 13, 1, 0xFF, Gives::not_ready},
        // The FAT would start in the boot sector itself.
        {"ZeroReservedSectors", 14, 2, 0, Gives::not_ready},
        {"HugeReservedSectors", 14, 2, 0xFFFF, Gives::not_ready},
        {"ZeroFats", 16, 1, 0, Gives::not_ready},
        // 255 copies of a 9-sector FAT still fit in the floppy: a layout, if a strange one,
        // whose root falls in the blank data area, with 2880 - 1 - 255 * 9 - 14 clusters.
        {"ManyFats", 16, 1, 0xFF, Gives::empty_root, 2880 - 1 - 255 * 9 - 14},
        // No root at all: the data starts right after the FATs.
        {"ZeroRootEntries", 17, 2, 0, Gives::empty_root, 2880 - 1 - 2 * 9},
        {"HugeRootEntries", 17, 2, 0xFFFF, Gives::not_ready},
        // With the 16-bit count zero the 32-bit one counts, and the floppy leaves it zero.
        {"ZeroTotalSectors", 19, 2, 0, Gives::not_ready},
        // So many sectors make the FAT a FAT16 by its cluster count: the tree is read through
        // the root and single-cluster directories alike, the figures come from the misread
        // table.
        {"TotalSectorsPastTheEnd", 19, 2, 0xFFFF, Gives::intact_tree},
        // Only read when the 16-bit count is zero.
        {"HugeLargeTotalSectors", 32, 4, 0xFFFFFFFF, Gives::intact_report},
        {"ZeroSectorsPerFat", 22, 2, 0, Gives::not_ready},
        {"HugeSectorsPerFat", 22, 2, 0xFFFF, Gives::not_ready},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        std::string image = pristine_;
        put_le(image, field.offset, field.bytes, field.value);
        const std::string report = report_of(image);
        switch (field.gives) {
        case Gives::not_ready:
            EXPECT_EQ(report, not_ready_report);
            break;
        case Gives::intact_report:
            EXPECT_EQ(report, intact_report_);
            break;
        case Gives::intact_tree:
            EXPECT_EQ(without_summary(report), without_summary(intact_report_));
            break;
        case Gives::empty_root:
            EXPECT_EQ(report, report_section(1, "a:\\", {},
                                             {field.data_clusters * cluster,
                                              (field.data_clusters - used_clusters) * cluster}));
            break;
        }
    }
}

TEST_F(DamagedImage, AChainThatLoopsIsReadOnce) {
    FloppyImage floppy(pristine_);
    const auto dos = floppy.first_cluster("DOS        ");
    floppy.link(dos, dos);
    EXPECT_EQ(report_of(floppy.bytes), intact_report_);
}

// The first of two directories that begin at one cluster is walked; the second is shown, empty.
TEST_F(DamagedImage, ACrossLinkedDirectoryIsShownOnceAndEmpty) {
    FloppyImage floppy(pristine_);
    floppy.set_first_cluster("OTHER      ", floppy.first_cluster("DOS        "));
    const std::string report = report_of(floppy.bytes);
    const auto first = report.find("BIG.DAT");
    ASSERT_NE(first, std::string::npos) << report;
    EXPECT_EQ(report.find("BIG.DAT", first + 1), std::string::npos) << report;
    EXPECT_EQ(report.find("O.TXT"), std::string::npos) << report;
    EXPECT_NE(report.find("\xc0\xc4OTHER\\\r\n All files use"), std::string::npos) << report;
}

TEST_F(DamagedImage, ClustersPastTheEnd) {
    for (const std::uint32_t cluster : {std::uint32_t{0}, std::uint32_t{1}, std::uint32_t{0xFF0},
                                        std::uint32_t{0xFFF}, std::uint32_t{4000}}) {
        SCOPED_TRACE(cluster);
        FloppyImage floppy(pristine_);
        floppy.set_first_cluster("DOS        ", cluster);
        const std::string report = report_of(floppy.bytes);
        EXPECT_NE(report.find("OTHER\\"), std::string::npos) << report;
        EXPECT_EQ(report.find("BIG.DAT"), std::string::npos) << report;
    }
    FloppyImage floppy(pristine_);
    floppy.link(floppy.first_cluster("DOS        "), floppy.last_cluster + 100);
    report_of(floppy.bytes);
}

TEST_F(DamagedImage, ADirectoryThatNeverEnds) {
    // DOS runs through every data cluster and back to its start, and every slot of the data
    // area holds a file entry: no end mark anywhere.
    FloppyImage floppy(pristine_);
    floppy.set_first_cluster("DOS        ", 2);
    for (std::uint32_t c = 2; c < floppy.last_cluster; ++c)
        floppy.link(c, c + 1);
    floppy.link(floppy.last_cluster, 2);
    std::string entry(32, '\0');
    entry.replace(0, 11, "ENDLESS TXT");
    entry[11] = 0x20;
    put_le(entry, fat_image::entry_size, 4, 1);
    for (std::size_t at = floppy.data; at + 32 <= floppy.bytes.size(); at += 32)
        floppy.bytes.replace(at, 32, entry);
    const std::string report = report_of(floppy.bytes);
    const auto lines = report_lines(report);
    std::size_t endless = 0;
    for (const auto& line : lines)
        endless += line.find("ENDLESS.TXT") != std::string::npos;
    // OTHER's cluster is overwritten too; each of the two branch levels takes 500 entries.
    EXPECT_EQ(endless, 2 * 500u) << report.substr(0, 2000);
}

TEST_F(DamagedImage, ControlBytesInNamesAreShownAsUnderscores) {
    const struct {
        const char* name;
        const char* entry;   // the 11-byte name as it stood
        std::string damaged; // the same, patched
        const char* shown;   // what the screen and the report show for it
        const char* stored;  // what they showed before
    } names[] = {
        {"LineFeed", "CONFIG  SYS", std::string("CON\nIG  SYS"), "CON_IG.SYS", "CONFIG.SYS"},
        {"CarriageReturn", "CONFIG  SYS", std::string("CONF\rG  SYS"), "CONF_G.SYS", "CONFIG.SYS"},
        {"Nul", "CONFIG  SYS", std::string("C\0NFIG  SYS", 11), "C_NFIG.SYS", "CONFIG.SYS"},
        {"Escape", "CONFIG  SYS", std::string("\x1b[2JIG  SYS"), "_[2JIG.SYS", "CONFIG.SYS"},
        {"Delete", "CONFIG  SYS", std::string("CONFIG  S\x7fS"), "CONFIG.S_S", "CONFIG.SYS"},
        {"FiveInsideTheName", "CONFIG  SYS", std::string("C\x05NFIG  SYS"), "C_NFIG.SYS",
         "CONFIG.SYS"},
        {"FiveFirstStandsForE5", "CONFIG  SYS", std::string("\x05ONFIG  SYS"), "\xe5ONFIG.SYS",
         "CONFIG.SYS"},
        // A directory: the tree below it is reached by the name it is shown by.
        {"EscapeInADirectory", "DOS        ", std::string("D\x1bS        "), "D_S\\", "DOS\\"},
        {"LineFeedInADirectory", "OTHER      ", std::string("OTH\nR      "), "OTH_R\\", "OTHER\\"},
    };
    const auto intact_lines = report_lines(intact_report_);
    for (const auto& name : names) {
        SCOPED_TRACE(name.name);
        FloppyImage floppy(pristine_);
        floppy.bytes.replace(floppy.root_entry(name.entry), 11, name.damaged);
        const auto scan = scan_of(floppy.bytes);
        EXPECT_EQ(scan.screen.find('\x1b'), std::string::npos) << scan.screen;

        // Line for line the intact report, the one name shown as it now reads.
        std::string expected = intact_report_;
        const auto at = expected.find(name.stored);
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, std::string_view(name.stored).size(), name.shown);
        EXPECT_EQ(scan.report, expected);
        EXPECT_EQ(report_lines(scan.report).size(), intact_lines.size());
        std::string on_screen = screen_text(name.shown);
        if (on_screen.front() == '\xe5')
            on_screen.replace(0, 1, "\u03c3");
        EXPECT_NE(scan.screen.find(on_screen), std::string::npos) << scan.screen;
    }
}

// Directory entries that lead back up the tree or into one shared directory: a fan-out bomb.
// The image is made with mtools as a plain tree of directories, then entries are pointed
// elsewhere. Each directory that begins where a directory walked before begins is shown empty,
// so the damaged image gives the report of the plain one, where those directories are empty.
struct FanOut {
    const char* name;
    const char* mkfs;              // the mkfs.fat type options
    std::vector<std::string> made; // directories made in this order ("D000", "D000/E001")
    std::vector<std::pair<std::string, std::string>> pointed; // entry name -> directory name,
                                                              // "" for the root
};

std::vector<std::string> numbered(const std::string& parent, char letter, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[5];
        std::snprintf(name, sizeof name, "%c%03d", letter, i);
        names.push_back(parent.empty() ? name : parent + "/" + name);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>>
all_to(const std::vector<std::string>& names, std::size_t from, const std::string& target) {
    std::vector<std::pair<std::string, std::string>> pointed;
    for (std::size_t i = from; i < names.size(); ++i)
        pointed.emplace_back(fs::path(names[i]).filename().string(), target);
    return pointed;
}

template <typename... Lists> std::vector<std::string> joined(const Lists&... lists) {
    std::vector<std::string> all;
    (all.insert(all.end(), lists.begin(), lists.end()), ...);
    return all;
}

template <typename... Lists>
std::vector<std::pair<std::string, std::string>> joined_pairs(const Lists&... lists) {
    std::vector<std::pair<std::string, std::string>> all;
    (all.insert(all.end(), lists.begin(), lists.end()), ...);
    return all;
}

const std::vector<FanOut>& fan_outs() {
    static const std::vector<FanOut> cases = [] {
        const auto roots = numbered("", 'D', 500);
        const auto below = numbered("D000", 'E', 500);
        const auto third = numbered("D000/E000", 'F', 500);
        const auto fourth = numbered("D000/E000/F000", 'G', 500);
        const auto small_roots = numbered("", 'D', 100);
        const auto small_below = numbered("D000", 'E', 100);
        const auto fat16 = "-F 16";
        const auto fat32 = "-F 32 -s 1";
        return std::vector<FanOut>{
            {"RootEntriesThatAreTheRoot", fat32, roots, all_to(roots, 0, "")},
            {"CrossLinkedLevels", fat32, joined(roots, below, third, fourth),
             joined_pairs(all_to(roots, 1, "D000"), all_to(below, 1, "E000"),
                          all_to(third, 1, "F000"), all_to(fourth, 1, "G000"))},
            {"EntriesThatAreTheirOwnParent", fat16, joined(small_roots, small_below),
             all_to(small_below, 0, "D000")},
            {"EntriesThatAreAnAncestor", fat16, joined(small_roots, small_below),
             joined_pairs(all_to(small_below, 50, "D050"), all_to(small_roots, 51, "D000"))},
            {"Fat16EntriesThatAreTheRoot", fat16, joined(small_roots, small_below),
             all_to(small_below, 0, "")},
        };
    }();
    return cases;
}

// The first cluster of the directory entry of an 11-byte name with the directory bit; every
// name in these trees is unique on the disk.
std::size_t directory_entry(const std::string& image, const std::string& name) {
    std::string fcb = name;
    fcb.resize(11, ' ');
    for (std::size_t at = image.find(fcb); at != std::string::npos; at = image.find(fcb, at + 1)) {
        if (at % 32 == 0 && (image[at + 11] & 0x10) != 0)
            return at;
    }
    ADD_FAILURE() << "no directory entry " << name;
    return 0;
}

// The report of one disk number on the image written with `disk`; a bomb must not make the
// scan last.
std::string bomb_report(ProgramSandbox& box, const fs::path& image, const std::string& disk) {
    std::ofstream(image, std::ios::binary) << disk;
    const auto started = std::chrono::steady_clock::now();
    const auto result = box.run({"a"}, "1\n1\n0\n", {{"MORVILE_DRIVE_A", image.string()}}, {}, 20s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    return box.report();
}

TEST(FanOutBomb, DirectoriesMetAgainAreShownEmpty) {
    for (const auto& bomb : fan_outs()) {
        SCOPED_TRACE(bomb.name);
        ProgramSandbox box;
        const auto image = box.root() / "bomb.img";
        const std::string i = " -i " + shell_quoted(image.string()) + " ";
        shell("mkfs.fat " + std::string(bomb.mkfs) + " -S 512 -C " + shell_quoted(image.string()) +
              " 34000 >/dev/null");
        // One mmd call per level, parents first.
        std::map<std::size_t, std::string> by_depth;
        for (const auto& dir : bomb.made)
            by_depth[static_cast<std::size_t>(std::count(dir.begin(), dir.end(), '/'))] +=
                " ::" + dir;
        for (const auto& [depth, dirs] : by_depth)
            shell("MTOOLS_SKIP_CHECK=1 mmd" + i + dirs);
        std::string bytes = read_bytes(image);
        const bool fat32 = std::string(bomb.mkfs).find("32") != std::string::npos;
        const std::uint32_t root_cluster = fat32 ? get_le(bytes, 44, 4) : 0;

        const auto scan = [&](const std::string& disk) { return bomb_report(box, image, disk); };
        const std::string plain = scan(bytes);
        for (const auto& [entry, target] : bomb.pointed) {
            const auto at = directory_entry(bytes, entry);
            const std::uint32_t cluster =
                target.empty() ? root_cluster
                               : get_le(bytes, directory_entry(bytes, target) + 26, 2) |
                                     get_le(bytes, directory_entry(bytes, target) + 20, 2) << 16;
            put_le(bytes, at + 26, 2, cluster & 0xFFFF);
            if (fat32)
                put_le(bytes, at + 20, 2, cluster >> 16);
        }
        const std::string bombed = scan(bytes);
        EXPECT_EQ(bombed, plain);
        // A header and the target line, a line per directory within four levels and the summary.
        std::size_t within_four_levels = 0;
        for (const auto& dir : bomb.made)
            within_four_levels += std::count(dir.begin(), dir.end(), '/') < 4;
        EXPECT_LE(report_lines(bombed).size(), 2 + within_four_levels + 2);
    }
}

// Several entries of one name: a path reaches only the first, so without care each of them
// would walk the first one's tree again, k + k² + k³ + k⁴ lines with no shared cluster at all.
// Renaming every directory of a level to the first one's name must give the plain report with
// the names changed: the first tree walked once, the others shown empty.
TEST(FanOutBomb, EntriesOfOneNameWalkTheirTreeOnce) {
    ProgramSandbox box;
    const auto image = box.root() / "names.img";
    const std::string i = " -i " + shell_quoted(image.string()) + " ";
    shell("mkfs.fat -F 32 -s 1 -S 512 -C " + shell_quoted(image.string()) + " 34000 >/dev/null");
    const std::vector<std::vector<std::string>> levels = {
        numbered("", 'D', 100), numbered("D000", 'E', 100), numbered("D000/E000", 'F', 100),
        numbered("D000/E000/F000", 'G', 100)};
    for (const auto& level : levels) {
        std::string dirs;
        for (const auto& dir : level)
            dirs += " ::" + dir;
        shell("MTOOLS_SKIP_CHECK=1 mmd" + i + dirs);
    }
    const auto scan = [&](const std::string& disk) { return bomb_report(box, image, disk); };
    std::string bytes = read_bytes(image);
    std::string expected = scan(bytes);
    for (const auto& level : levels) {
        const std::string first = fs::path(level.front()).filename().string();
        for (const auto& dir : level) {
            const std::string name = fs::path(dir).filename().string();
            bytes.replace(directory_entry(bytes, name), name.size(), first);
            for (auto at = expected.find(name + "\\"); at != std::string::npos;
                 at = expected.find(name + "\\", at + 1))
                expected.replace(at, name.size(), first);
            for (auto at = expected.find(name + " "); at != std::string::npos;
                 at = expected.find(name + " ", at + 1))
                expected.replace(at, name.size(), first);
        }
    }
    EXPECT_EQ(scan(bytes), expected);
}

} // namespace
} // namespace morvile::testing
