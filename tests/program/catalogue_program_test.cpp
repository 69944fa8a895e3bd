// The real program cataloguing real host folders: the tree lines byte for byte, the names
// MS-DOS shows for host names, the limits of a listing, and the summary figures.
//
// A host folder gives its entries in readdir order, which depends on the file system, so the
// expected tree is put together in the order readdir gives here: each expected entry carries
// its line literally and only its place (and with it its glyph) follows the host.
#include "tests/support/program_runner.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace morvile::testing {
namespace {

namespace fs = std::filesystem;
using namespace glyph;

struct Expected {
    std::string host_name; // finds the entry's place in the host's order
    std::string text;      // the line behind the glyph, exactly
    bool directory = false;
    std::vector<Expected> below; // the lines a directory's own line is followed by
};

Expected file(const std::string& host_name, const std::string& text) {
    return {host_name, text, false, {}};
}

Expected dir(const std::string& host_name, const std::string& text,
             std::vector<Expected> below = {}) {
    return {host_name, text, true, std::move(below)};
}

// Files first, then directories, each group in host order; the last line gets the last glyph.
std::string tree(const fs::path& folder, const std::vector<Expected>& entries,
                 const std::string& prefix = "") {
    const auto order = host_order(folder);
    auto place = [&](const Expected& e) {
        const auto at = std::find(order.begin(), order.end(), e.host_name);
        EXPECT_NE(at, order.end()) << e.host_name << " missing in " << folder;
        return std::make_pair(e.directory, at - order.begin());
    };
    std::vector<const Expected*> sorted;
    for (const auto& e : entries)
        sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(),
              [&](const Expected* a, const Expected* b) { return place(*a) < place(*b); });
    std::string lines;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const bool is_last = i + 1 == sorted.size();
        lines += prefix + (is_last ? last : branch) + sorted[i]->text + crlf;
        if (sorted[i]->directory)
            lines += tree(folder / sorted[i]->host_name, sorted[i]->below,
                          prefix + (is_last ? "  " : bar));
    }
    return lines;
}

// The two summary lines: used and free bytes of the file system that holds `folder`. Free
// space moves while other tests write, so the size (used + free) is what is compared exactly.
void expect_summary(const std::string& summary, const fs::path& folder) {
    static const std::regex lines(" All files use (-?[0-9]+) bytes\r\n (-?[0-9]+) bytes free\r\n");
    std::smatch figures;
    ASSERT_TRUE(std::regex_match(summary, figures, lines)) << summary;
    const std::int64_t used = std::stoll(figures[1]);
    const std::int64_t free = std::stoll(figures[2]);
    const auto host = host_figures(folder);
    EXPECT_EQ(used + free, host.size);
    constexpr std::int64_t drift = std::int64_t{1} << 30;
    EXPECT_LT(free > host.free ? free - host.free : host.free - free, drift);
    EXPECT_GT(used, 0);
}

// A run that catalogues drive D once, with choice 1; checks the report byte for byte up to the
// summary, the summary's figures, and that the screen shows the same lines.
void expect_catalogue(const ProgramSandbox& box, const fs::path& drive,
                      const std::vector<Expected>& entries) {
    const auto result = box.run({"d"}, "1\n5\n0\n", {{"MORVILE_DRIVE_D", drive.string()}});
    ASSERT_EQ(result.exit_code, 0) << result.screen;
    const std::string head = "----------disk#5-----------\r\nd:\\\r\n";
    const std::string body = entries.empty() ? " This disk is empty\r\n" : tree(drive, entries);
    const std::string report = box.report();
    ASSERT_EQ(report.substr(0, head.size() + body.size()), head + body);
    expect_summary(report.substr(head.size() + body.size()), drive);

    const std::string shown = "  Enter disk namber= ----------disk#5-----------\n" +
                              screen_text(report.substr(head.size())) +
                              "  Enter disk namber= Thank for";
    EXPECT_NE(result.screen.find(shown), std::string::npos) << result.screen;
}

TEST(Catalogue, WorkedExampleTree) {
    ProgramSandbox box;
    const auto d = box.make_dir("drive");
    box.write_file("drive/LETTER.DOC", std::string(412, 'l'));
    box.write_file("drive/TOOLS/EDIT.COM", std::string(413, 'e'));
    box.write_file("drive/TOOLS/SORT.EXE", std::string(1024, 's'));
    box.write_file("drive/SETUP.EXE", std::string(16384, 'x'));
    box.write_file("drive/PROJECTS/README.TXT", std::string(1000, 'r'));
    box.write_file("drive/PROJECTS/REPORTS/INDEX.DAT", std::string(96, 'i'));
    box.write_file("drive/PROJECTS/REPORTS/ARCHIVE/BACKUP.ZIP", std::string(1193181, 'b'));
    box.write_file("drive/PROJECTS/REPORTS/ARCHIVE/DATABASE.BIN", std::string(65535, 'd'));
    box.write_file("drive/PROJECTS/REPORTS/ARCHIVE/OLD/HIDDEN.TXT", "never shown");
    box.make_dir("drive/PROJECTS/REPORTS/ARCHIVE/OLD/DEEPER/DEEPEST");
    box.make_dir("drive/PROJECTS/REPORTS/EMPTY");

    expect_catalogue(box, d,
                     {file("LETTER.DOC", "LETTER.DOC             412"),
                      dir("TOOLS", "TOOLS\\",
                          {file("EDIT.COM", "EDIT.COM             413"),
                           file("SORT.EXE", "SORT.EXE            1024")}),
                      file("SETUP.EXE", "SETUP.EXE            16384"),
                      dir("PROJECTS", "PROJECTS\\",
                          {file("README.TXT", "README.TXT          1000"),
                           dir("REPORTS", "REPORTS\\",
                               {file("INDEX.DAT", "INDEX.DAT           96"),
                                dir("ARCHIVE", "ARCHIVE\\",
                                    {file("BACKUP.ZIP", "BACKUP.ZIP   1193181"),
                                     file("DATABASE.BIN", "DATABASE.BIN   65535"),
                                     dir("OLD", "OLD            [DIR]")}),
                                dir("EMPTY", "EMPTY\\")})})});
}

// Every directory holds one entry here, so the order is fixed: the tree is the literal one.
TEST(Catalogue, SingleEntryChainIsLiteral) {
    ProgramSandbox box;
    const auto d = box.make_dir("drive");
    box.write_file("drive/A/B/C/D/E/F.TXT", "six");
    const auto result = box.run({"d"}, "1\n5\n0\n", {{"MORVILE_DRIVE_D", d.string()}});
    ASSERT_EQ(result.exit_code, 0);
    const std::string expected = "----------disk#5-----------\r\nd:\\\r\n"
                                 "\xC0\xC4"
                                 "A\\\r\n"
                                 "  \xC0\xC4"
                                 "B\\\r\n"
                                 "    \xC0\xC4"
                                 "C\\\r\n"
                                 "      \xC0\xC4"
                                 "D              [DIR]\r\n";
    EXPECT_EQ(box.report().substr(0, expected.size()), expected);
}

TEST(Catalogue, EmptyFolderIsEmptyDisk) {
    ProgramSandbox box;
    const auto d = box.make_dir("drive");
    box.write_file("drive/.hidden", "not listed");
    expect_catalogue(box, d, {});
}

// Host names as MS-DOS shows them; hidden dot entries and non-files left out.
TEST(Catalogue, HostNamesAsDosNames) {
    ProgramSandbox box;
    const auto d = box.make_dir("drive");
    box.write_file("drive/My Long Note.txt", "22");
    box.write_file("drive/My Long Name.txt", "1");
    box.write_file("drive/lower.c", "333");
    box.write_file("drive/.profile", "hidden");
    box.write_file("drive/.config/inside.txt", "hidden too");
    const auto read_only = box.write_file("drive/ro.txt", "4444");
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read);
    box.write_file("drive/Sub Dir/deeper name.text", "55555");
    box.write_file("drive/Sub Dir/.secret", "hidden");
    fs::create_symlink("nowhere", d / "DANGLING");
    ASSERT_EQ(::mkfifo((d / "PIPE").c_str(), 0644), 0);
    fs::create_symlink("lower.c", d / "LINK.C");

    expect_catalogue(box, d,
                     {file("My Long Name.txt", file_text("MYLONG~1.TXT", 18, 1)),
                      file("My Long Note.txt", file_text("MYLONG~2.TXT", 18, 2)),
                      file("lower.c", file_text("LOWER.C", 18, 3)),
                      file("LINK.C", file_text("LINK.C", 18, 3)),
                      file("ro.txt", file_text("RO.TXT", 18, 4)),
                      dir("Sub Dir", "SUBDIR~1\\",
                          {file("deeper name.text", file_text("DEEPER~1.TEX", 16, 5))})});
}

// A file line is never cut: a longer size pushes the end of the line to the right, and sizes
// over 2 GiB are shown whole (the files are sparse, so they take no room).
TEST(Catalogue, LargeSizesShownWhole) {
    ProgramSandbox box;
    const auto d = box.make_dir("drive");
    fs::resize_file(box.write_file("drive/BIG.DAT", ""), 12345678);
    fs::resize_file(box.write_file("drive/HUGE.DAT", ""), 3221225472);
    box.write_file("drive/ZERO.DAT", "");
    fs::resize_file(box.write_file("drive/SUB/HUGE.DAT", ""), 5368709120);

    expect_catalogue(
        box, d,
        {file("BIG.DAT", "BIG.DAT            12345678"),
         file("HUGE.DAT", file_text("HUGE.DAT", 18, 3221225472)),
         file("ZERO.DAT", "ZERO.DAT                 0"),
         dir("SUB", "SUB\\", {file("HUGE.DAT", file_text("HUGE.DAT", 16, 5368709120))})});
}

// A branch directory with 600 files lists its first 500 files and none of its subdirectories.
TEST(Catalogue, BranchListingHolds500Files) {
    ProgramSandbox box;
    const auto d = box.make_dir("drive");
    for (int i = 0; i < 600; ++i)
        box.write_file("drive/BIG/F" + std::to_string(i) + ".DAT", std::string(i % 10, 'x'));
    for (const char* sub : {"BIG/SUBA", "BIG/SUBB", "BIG/SUBC"})
        box.write_file(fs::path("drive") / sub / "IN.TXT", "x");

    std::vector<Expected> files;
    for (const auto& name : host_order(d / "BIG")) {
        if (files.size() == 500)
            break;
        if (name.rfind("SUB", 0) != 0)
            files.push_back(file(name, file_text(name, 16, std::stoi(name.substr(1)) % 10)));
    }
    expect_catalogue(box, d, {dir("BIG", "BIG\\", files)});
}

// A root of 510 entries lists the first 500 in search order, files and folders mixed as
// they come; the file lines then go before the folder lines.
TEST(Catalogue, RootListingHolds500Entries) {
    ProgramSandbox box;
    const auto d = box.make_dir("drive");
    for (int i = 0; i < 500; ++i)
        box.write_file("drive/R" + std::to_string(i) + ".TXT", std::string(i % 7, 'x'));
    for (int i = 0; i < 10; ++i)
        box.write_file("drive/DIR" + std::to_string(i) + "/IN.TXT", "abc");

    std::vector<Expected> entries;
    for (const auto& name : host_order(d)) {
        if (entries.size() == 500)
            break;
        if (name.rfind("DIR", 0) == 0)
            entries.push_back(dir(name, name + "\\", {file("IN.TXT", file_text("IN.TXT", 16, 3))}));
        else
            entries.push_back(file(name, file_text(name, 18, std::stoi(name.substr(1)) % 7)));
    }
    expect_catalogue(box, d, entries);
}

// Every disk number scans the drive afresh: what changed in between shows.
TEST(Catalogue, EachDiskNumberScansAfresh) {
    ProgramSandbox box;
    const auto d = box.make_dir("drive");
    box.write_file("drive/ONE.TXT", "1");
    const auto first = box.run({"d"}, "1\n5\n0\n", {{"MORVILE_DRIVE_D", d.string()}});
    ASSERT_EQ(first.exit_code, 0);
    fs::remove(d / "ONE.TXT");
    box.write_file("drive/TWO.TXT", "22");
    const auto second = box.run({"d"}, "2\n6\n0\n", {{"MORVILE_DRIVE_D", d.string()}});
    ASSERT_EQ(second.exit_code, 0);
    const std::string report = box.report();
    const std::string one =
        "----------disk#5-----------\r\nd:\\\r\n" + last + "ONE.TXT                  1\r\n";
    const std::string two =
        "----------disk#6-----------\r\nd:\\\r\n" + last + "TWO.TXT                  2\r\n";
    ASSERT_EQ(report.substr(0, one.size()), one);
    const auto at = report.find("----------disk#6");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(report.substr(at, two.size()), two);
}

// "." scans the program's own folder from wherever the program is started; the report that
// is being written lies in that folder and is listed too, and so is the index beside it.
TEST(Catalogue, DotScansTheProgramsFolder) {
    ProgramSandbox box;
    box.write_file("bin/notes.txt", "seven b");
    const auto elsewhere = box.make_dir("elsewhere");
    box.write_file("elsewhere/OTHER.TXT", "not listed");
    const auto result = box.run({"."}, "1\n5\n0\n", {}, elsewhere);
    ASSERT_EQ(result.exit_code, 0) << result.screen;

    const std::string report = box.report();
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < report.size();) {
        const auto end = report.find(crlf, start);
        ASSERT_NE(end, std::string::npos) << "unended line in " << report;
        lines.push_back(report.substr(start, end - start));
        start = end + crlf.size();
    }
    ASSERT_EQ(lines.size(), 8U) << report;
    EXPECT_EQ(lines[0], "----------disk#5-----------");
    // The DOS path of the program's folder: every host component is an 8.3 name here (the
    // sandbox sees to it), shown upper-cased.
    std::string dos_dir = "Z:\\";
    bool all_short = true;
    for (const auto& component : box.program_dir().relative_path()) {
        std::string name = component.string();
        all_short = all_short && std::regex_match(name, std::regex(R"([A-Za-z0-9_-]{1,8})"));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        dos_dir += name + "\\";
    }
    if (all_short) {
        EXPECT_EQ(lines[1], dos_dir);
    }
    EXPECT_EQ(lines[1].substr(0, 3), "Z:\\");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "\\BIN\\");

    const auto names = host_order(box.program_dir());
    ASSERT_EQ(names.size(), 4U);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string glyph = i + 1 == names.size() ? last : branch;
        const std::string& line = lines[2 + i];
        if (names[i] == "morvile")
            EXPECT_EQ(line, glyph + file_text("MORVILE", 18, fs::file_size(box.program())));
        else if (names[i] == "notes.txt")
            EXPECT_EQ(line, glyph + file_text("NOTES.TXT", 18, 7));
        else if (names[i] == "my-disks.idx")
            EXPECT_TRUE(
                std::regex_match(line, std::regex(glyph + "MY-DISKS.IDX {7}[ 0-9]{6}[0-9]")))
                << line;
        else
            EXPECT_TRUE(
                std::regex_match(line, std::regex(glyph + "MY-DISKS.TXT {7}[ 0-9]{6}[0-9]")))
                << line;
    }
    // The figures are those of the drive that holds the program: Z:, the host root.
    expect_summary(lines[6] + crlf + lines[7] + crlf, "/");
}

// The program's folder keeps its place while folders beside it come and go: the report is
// written beside the program, and "." goes on scanning the program's folder, even when a new
// neighbour takes the alias number the folder had at the start.
TEST(Catalogue, ProgramsFolderStaysWhenNeighboursChange) {
    ProgramSandbox box;
    const auto own = box.make_dir("Program Folder");
    fs::copy_file(box.program(), own / "morvile");
    TerminalSession term(box, own / "morvile", {"."}, {});
    ASSERT_TRUE(term.wait_for_screen("Select?"));
    box.write_file("Program Archive/OTHER.TXT", "not ours");
    term.enter("1");
    ASSERT_TRUE(term.wait_for_screen("Enter disk namber="));
    term.enter("5");
    ASSERT_TRUE(term.wait_for_screen("bytes free"));
    term.enter("0");
    ASSERT_EQ(term.wait_for_exit(), 0) << term.screen();

    EXPECT_FALSE(fs::exists(box.root() / "Program Archive" / "my-disks.txt"))
        << "the report went into the neighbour";
    ASSERT_TRUE(fs::exists(own / "my-disks.txt")) << term.screen();
    const std::string report = read_bytes(own / "my-disks.txt");
    EXPECT_NE(report.find("MORVILE"), std::string::npos) << report;
    EXPECT_EQ(report.find("OTHER.TXT"), std::string::npos) << report;
}

} // namespace
} // namespace morvile::testing
