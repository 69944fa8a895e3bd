// The round trip: the real catalogue writes a report of host folders, FAT images and a CD image
// over three runs (appended, a disk number given twice), and morvile-find's JSON must give back
// exactly the entries that find, mdir and isoinfo see in the same disks down to the fourth level.
#include "tests/find/find_runner.hpp"
#include "tests/support/fat_image.hpp"
#include "tests/support/iso_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <tuple>

namespace morvile::testing {
namespace {

namespace fs = std::filesystem;

constexpr int deepest_level = 4;

// One entry as both sides see it: disk, full DOS path, size (-1 for a folder), kind.
using Found = std::tuple<int, std::string, std::int64_t, std::string>;

std::string kind_at(std::int64_t size, int level) {
    if (size >= 0)
        return "file";
    return level == deepest_level ? "unwalked" : "directory";
}

// A host folder as `find` lists it, four levels deep; every name is a valid 8.3 name already.
void add_found_tree(const fs::path& root, int disk, const std::string& target,
                    std::vector<Found>& out) {
    const std::string listing =
        shell_output("cd " + shell_quoted(root.string()) +
                     " && find . -mindepth 1 -maxdepth 4 -printf '%d %y %s %P\\n'");
    std::istringstream lines(listing);
    int level = 0;
    char type = 0;
    std::int64_t size = 0;
    std::string path;
    while (lines >> level >> type >> size >> path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        const std::int64_t shown = type == 'd' ? -1 : size;
        out.emplace_back(disk, target + path, shown, kind_at(shown, level));
    }
}

// A tree that mdir or isoinfo listed, four levels deep.
void add_listed_tree(const ListedTree& tree, const std::string& directory, int level, int disk,
                     const std::string& dos_directory, std::vector<Found>& out) {
    const auto entries = tree.find(directory);
    if (entries == tree.end())
        return;
    for (const ListedEntry& entry : entries->second) {
        const std::string path = dos_directory + entry.name;
        out.emplace_back(disk, path, entry.size, kind_at(entry.size, level));
        if (entry.size < 0 && level < deepest_level)
            add_listed_tree(tree, (directory == "/" ? "" : directory) + "/" + entry.name, level + 1,
                            disk, path + "\\", out);
    }
}

std::string json_unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        out.push_back(text[i]);
    }
    return out;
}

std::vector<Found> from_json(const std::string& json) {
    const std::regex object(
        R"re(^\{"disk":(\d+),"path":"((?:[^"\\]|\\.)*)","name":"(?:[^"\\]|\\.)*","size":(-?\d+|null),"kind":"(\w+)","report":"(?:[^"\\]|\\.)*","section":\d+(?:,"[a-z_]+":(?:null|true|false|-?\d+|"(?:[^"\\]|\\.)*"))*\}$)re");
    std::vector<Found> found;
    std::istringstream lines(json);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, match, object)) {
            ADD_FAILURE() << "not an answer line: " << line;
            continue;
        }
        found.emplace_back(std::stoi(match[1]), json_unescaped(match[2]),
                           match[3] == "null" ? -1 : std::stoll(match[3]), match[4]);
    }
    return found;
}

TEST(RoundTrip, JsonGivesBackEveryEntryTheCataloguedDisksHoldToTheFourthLevel) {
    ProgramSandbox box;
    // A folder with names of 8 and 12 characters, a size of more than seven digits, a folder
    // at the fourth level with more below it, and an empty folder.
    const fs::path host = box.make_dir("host");
    write_filled(host / "README.TXT", 98);
    write_filled(host / "ABCDEFGH" / "ABCDEFGH.TXT", 1);
    fs::resize_file(host / "ABCDEFGH" / "ABCDEFGH.TXT", 123456789);
    write_filled(host / "DEEP" / "L2" / "L3" / "FILE3.TXT", 3);
    write_filled(host / "DEEP" / "L2" / "L3" / "L4" / "L5" / "HIDDEN.TXT", 5);
    write_filled(host / "DEEP" / "L2" / "L3" / "L4" / "FILE5.TXT", 5);
    fs::create_directories(host / "EMPTY");
    // A root of 500 entries, the most a listing holds.
    const fs::path wide = box.make_dir("wide");
    make_files(wide, 500, "R", ".TXT");

    const FatImage floppy(box.root() / "floppy.img", "", 1440);
    floppy.file("::/AUTOEXEC.BAT", 512);
    floppy.dir("::/DOS");
    floppy.file("::/DOS/COMMAND.COM", 54645);
    floppy.dir("::/DOS/A");
    floppy.dir("::/DOS/A/B");
    floppy.dir("::/DOS/A/B/C");
    floppy.file("::/DOS/A/B/C/INSIDE.TXT", 10);
    floppy.file("::/DOS/A/B/BTREE.DAT", 77);
    const FatImage big(box.root() / "big.img", "-F 16", 16384);
    big.file("::/BIG.BIN", 9000000);
    big.dir("::/SUBDIR12.345");
    big.file("::/SUBDIR12.345/ABCDEFGH.XYZ", 0);

    box.write_file("cd/SETUP.EXE", std::string(1234, 'i'));
    box.write_file("cd/DATA/ONE/TWO/THREE/FOUR.TXT", "4");
    box.write_file("cd/DATA/ONE/TWO/TWO.TXT", "22");
    const fs::path iso = box.root() / "disc.iso";
    shell_output("genisoimage -quiet -o " + shell_quoted(iso.string()) + " " +
                 shell_quoted((box.root() / "cd").string()));

    const auto stack = [](const std::vector<fs::path>& paths) {
        std::string joined;
        for (const auto& path : paths)
            joined += (joined.empty() ? "" : ":") + path.string();
        return joined;
    };
    // The report alone: the index would add what lies below the fourth level.
    const std::pair<const std::string, std::string> report_only{"MORVILE_INDEX", "off"};
    // Three runs into one report: the first makes it, the others add to it; disk 5 twice.
    RunResult run =
        box.run({"a"}, "1\n1\n2\n0\n", {{"MORVILE_DRIVE_A", stack({host, wide})}, report_only});
    ASSERT_EQ(run.exit_code, 0) << run.screen;
    run = box.run({"B"}, "2\n5\n6\n0\n",
                  {{"MORVILE_DRIVE_B", stack({floppy.path(), big.path()})}, report_only});
    ASSERT_EQ(run.exit_code, 0) << run.screen;
    run = box.run({"D"}, "2\n9\n5\n0\n",
                  {{"MORVILE_DRIVE_D", stack({iso, floppy.path()})}, report_only});
    ASSERT_EQ(run.exit_code, 0) << run.screen;

    std::vector<Found> expected;
    add_found_tree(host, 1, "a:\\", expected);
    add_found_tree(wide, 2, "a:\\", expected);
    const ListedTree floppy_tree = mdir_listed_tree(floppy.path().string());
    add_listed_tree(floppy_tree, "/", 1, 5, "B:\\", expected);
    add_listed_tree(mdir_listed_tree(big.path().string()), "/", 1, 6, "B:\\", expected);
    add_listed_tree(isoinfo_tree(iso, {}), "/", 1, 9, "D:\\", expected);
    add_listed_tree(floppy_tree, "/", 1, 5, "D:\\", expected);

    const FindResult found = run_find(box, {"--json"});
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_EQ(found.err, "");
    std::vector<Found> read_back = from_json(found.out);
    std::sort(expected.begin(), expected.end());
    std::sort(read_back.begin(), read_back.end());
    EXPECT_EQ(read_back, expected);
    // What the fixtures promise: the deep folders, the long size, the wide root.
    EXPECT_EQ(std::count(expected.begin(), expected.end(),
                         Found{1, "a:\\DEEP\\L2\\L3\\L4", -1, "unwalked"}),
              1);
    EXPECT_EQ(
        std::count(expected.begin(), expected.end(), Found{5, "B:\\DOS\\A\\B\\C", -1, "unwalked"}),
        1);
    EXPECT_EQ(std::count(expected.begin(), expected.end(),
                         Found{1, "a:\\ABCDEFGH\\ABCDEFGH.TXT", 123456789, "file"}),
              1);
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(),
                            [](const Found& f) { return std::get<0>(f) == 2; }),
              500);
    EXPECT_GE(expected.size(), 530u);

    const FindResult disks = run_find(box, {"--disks", "--csv"});
    EXPECT_EQ(std::count(disks.out.begin(), disks.out.end(), '\n'), 7) << disks.out;
    // The same floppy as disk 5 twice is no duplicate of itself; BIG.BIN is on one disk.
    const FindResult duplicates = run_find(box, {"--duplicates"});
    EXPECT_EQ(duplicates.exit_code, 1) << duplicates.out;
}

} // namespace
} // namespace morvile::testing
