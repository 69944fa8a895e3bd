// The real morvile-find on reports the real catalogue wrote and on reports written byte by
// byte: where it finds the report, what it shows and exports, its messages and exit status.
#include "tests/find/find_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace morvile::testing {
namespace {

namespace fs = std::filesystem;

const std::string branch = glyph::branch;
const std::string last = glyph::last;

std::string line(const std::string& text) {
    return text + crlf;
}

// Two runs appended: disks 1 and 2, then disk 1 again with another tree, and a Ctrl-Z end.
const std::string two_runs =
    report_section(1, "A:\\",
                   {file_line(branch, "DOOM.EXE", 709905),
                    file_line(branch, "R\x82SUM\x82.TXT", 12), dir_line(last, "GAMES"),
                    file_line("  " + branch, "DOOM.WAD", 11159840), dir_line("  " + last, "A"),
                    dir_line("    " + last, "B"), deep_dir_line("      " + last, "OLD")},
                   {1457664, 1000}) +
    report_section(2, "a:\\",
                   {file_line(branch, "DOOM.WAD", 11159840), file_line(branch, "X\x1B[2JY.TXT", 5),
                    file_line(last, "DOOM.EXE", 709905)},
                   {2000, 500}) +
    report_section(1, "A:\\", {file_line(last, "DOOM.EXE", 709905)}, {1457664, 999}) + "\x1A";

// The fields an export gives of what the index says, for an entry of a report without one.
const std::string csv_heading = "disk,path,name,size,kind,report,section,source,member,label,"
                                "long_name,modified,attributes,in_report\n";
const std::string csv_no_index = ",,,,,,,1";
const std::string json_no_index = ",\"source\":null,\"member\":null,\"label\":null,"
                                  "\"long_name\":null,\"modified\":null,\"attributes\":null,"
                                  "\"in_report\":true";

class FindProgram : public ::testing::Test {
protected:
    ProgramSandbox box;
    fs::path report = box.write_file("reports/old.txt", two_runs);
};

TEST_F(FindProgram, ShowsDiskPathAndSizeOfEveryMatchInUtf8) {
    const FindResult found = run_find(box, {"-d", report.string(), "doom", "r\u00E9sum"});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.out, "    1  A:\\DOOM.EXE  709905\n"
                         "    1  A:\\R\u00E9SUM\u00E9.TXT  12\n"
                         "    1  A:\\GAMES\\DOOM.WAD  11159840\n"
                         "    2  a:\\DOOM.WAD  11159840\n"
                         "    2  a:\\DOOM.EXE  709905\n"
                         "    1  A:\\DOOM.EXE  709905\n");
}

TEST_F(FindProgram, MarksTheFoldersTheCatalogueDidNotEnter) {
    const FindResult found = run_find(box, {"-d", report.string(), "OLD"});
    EXPECT_EQ(found.out, "    1  A:\\GAMES\\A\\B\\OLD  <DIR> [DIR]\n");
    const FindResult unwalked = run_find(box, {"-d", report.string(), "--unwalked"});
    EXPECT_EQ(unwalked.exit_code, 0);
    EXPECT_EQ(unwalked.out, found.out);
    const FindResult dirs = run_find(box, {"-d", report.string(), "-D", "*.*"});
    EXPECT_EQ(dirs.out, "    1  A:\\GAMES  <DIR>\n"
                        "    1  A:\\GAMES\\A  <DIR>\n"
                        "    1  A:\\GAMES\\A\\B  <DIR>\n"
                        "    1  A:\\GAMES\\A\\B\\OLD  <DIR> [DIR]\n");
}

TEST_F(FindProgram, NeverSendsAControlByteOfAReportToTheTerminal) {
    const FindResult found = run_find(box, {"-d", report.string(), "Y.TXT"});
    EXPECT_EQ(found.out, "    2  a:\\X_[2JY.TXT  5\n");
    const FindResult json = run_find(box, {"-d", report.string(), "--json", "Y.TXT"});
    EXPECT_EQ(json.out.find('\x1B'), std::string::npos);
}

// A report's file name holding a surrogate (no UTF-8, though each byte fits the lenient
// pattern of one) is shown with one U+FFFD a byte, so the export is UTF-8 throughout.
TEST_F(FindProgram, ShowsAReportNameThatIsNoUtf8WithAReplacementForEachByte) {
    const fs::path odd = box.write_file("reports/old\xED\xA0\x80.txt", two_runs);
    const std::string shown = (odd.parent_path() / "old\uFFFD\uFFFD\uFFFD.txt").string();
    const FindResult csv = run_find(box, {"-d", odd.string(), "--csv", "--disk", "2", "Y.TXT"});
    EXPECT_EQ(csv.out, csv_heading + "2,a:\\X_[2JY.TXT,X_[2JY.TXT,5,file," + shown + ",2" +
                           csv_no_index + "\n");
}

TEST_F(FindProgram, ChoosesByDiskKindSizeAndWholePath) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--disk", "2", "DOOM"}, "    2  a:\\DOOM.WAD  11159840\n    2  a:\\DOOM.EXE  709905\n"},
        {{"--disk", "3-9", "DOOM"}, ""},
        {{"--min-size", "10M", "*.*"},
         "    1  A:\\GAMES\\DOOM.WAD  11159840\n    2  a:\\DOOM.WAD  11159840\n"},
        {{"--max-size", "12", "-f", "*.TXT"},
         "    1  A:\\R\u00E9SUM\u00E9.TXT  12\n    2  a:\\X_[2JY.TXT  5\n"},
        {{"-p", "GAMES\\DOOM"}, "    1  A:\\GAMES\\DOOM.WAD  11159840\n"},
        {{"--path", "a:\\*.exe"},
         "    1  A:\\DOOM.EXE  709905\n    2  a:\\DOOM.EXE  709905\n    1  A:\\DOOM.EXE  709905\n"},
        {{"-c", "DOOM"}, "5\n"},
        {{"-c", "--disks"}, "3\n"},
        {{"DOOM?.*"},
         "    1  A:\\DOOM.EXE  709905\n    1  A:\\GAMES\\DOOM.WAD  11159840\n"
         "    2  a:\\DOOM.WAD  11159840\n    2  a:\\DOOM.EXE  709905\n"
         "    1  A:\\DOOM.EXE  709905\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"-d", report.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const FindResult found = run_find(box, args);
        EXPECT_EQ(found.out, c.out);
        EXPECT_EQ(found.exit_code, c.out.empty() ? 1 : 0);
    }
}

TEST_F(FindProgram, ExportsCsvAndJsonWithEveryField) {
    const std::string name = report.string();
    const FindResult csv = run_find(box, {"-d", name, "--csv", "--disk", "1", "G*"});
    EXPECT_EQ(csv.out,
              csv_heading + "1,A:\\GAMES,GAMES,,directory," + name + ",1" + csv_no_index + "\n");
    const FindResult json = run_find(box, {"-d", name, "--json", "OLD", "DOOM.WAD"});
    EXPECT_EQ(
        json.out,
        "{\"disk\":1,\"path\":\"A:\\\\GAMES\\\\DOOM.WAD\",\"name\":\"DOOM.WAD\",\"size\":11159840,"
        "\"kind\":\"file\",\"report\":\"" +
            name + "\",\"section\":1" + json_no_index +
            "}\n"
            "{\"disk\":1,\"path\":\"A:\\\\GAMES\\\\A\\\\B\\\\OLD\",\"name\":\"OLD\",\"size\":null,"
            "\"kind\":\"unwalked\",\"report\":\"" +
            name + "\",\"section\":1" + json_no_index +
            "}\n"
            "{\"disk\":2,\"path\":\"a:\\\\DOOM.WAD\",\"name\":\"DOOM.WAD\",\"size\":11159840,"
            "\"kind\":\"file\",\"report\":\"" +
            name + "\",\"section\":2" + json_no_index + "}\n");
    // Without a pattern an export takes the whole catalogue.
    const FindResult all = run_find(box, {"-d", name, "--json"});
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 11);
}

TEST_F(FindProgram, GroupsDuplicatesAcrossDisksLargestFirstAndNotADiskSeenTwice) {
    const FindResult found = run_find(box, {"-d", report.string(), "--duplicates"});
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_EQ(found.out, "DOOM.WAD  11159840 bytes, on 2 disks\n"
                         "    1  A:\\GAMES\\DOOM.WAD  11159840\n"
                         "    2  a:\\DOOM.WAD  11159840\n"
                         "\n"
                         "DOOM.EXE  709905 bytes, on 2 disks\n"
                         "    1  A:\\DOOM.EXE  709905\n"
                         "    2  a:\\DOOM.EXE  709905\n");
    // Disk 1 catalogued twice holds DOOM.EXE twice: one disk, no duplicate.
    const FindResult one_disk =
        run_find(box, {"-d", report.string(), "--disk", "1", "--duplicates"});
    EXPECT_EQ(one_disk.exit_code, 1);
    EXPECT_EQ(one_disk.out, "");
    const FindResult json =
        run_find(box, {"-d", report.string(), "--duplicates", "--json", "*.EXE"});
    EXPECT_NE(json.out.find("\"section\":2" + json_no_index + ",\"group\":1}\n"), std::string::npos)
        << json.out;
}

TEST_F(FindProgram, ListsTheDiskSectionsWithTheirSummaries) {
    const std::string cut = report_section(7, "B:\\", {file_line(last, "ONE.TXT", 1)}, {0, 0});
    const auto second = box.write_file("reports/cut.txt", cut.substr(0, cut.find(" All files")));
    const FindResult found =
        run_find(box, {"-d", report.string(), "-d", second.string(), "--disks"});
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_EQ(found.out, " disk  entries             used             free  target\n"
                         "    1        7          1456664             1000  A:\\\n"
                         "    2        3             1500              500  a:\\\n"
                         "    1        1          1456665              999  A:\\\n"
                         "    7        1                -                -  B:\\\n");
}

TEST_F(FindProgram, CountsSkippedLinesAndNamesTheFirst) {
    const auto damaged = box.write_file(
        "reports/damaged.txt", line(disk_header(4)) + line("A:\\") +
                                   line(file_line(branch, "GOOD.TXT", 1)) + line("garbage") +
                                   line(file_line("\xC3\xC5", "BAD.TXT", 2)) +
                                   line(file_line(last, "DOOM.TXT", 3)));
    const FindResult found =
        run_find(box, {"-d", report.string(), "-d", damaged.string(), "DOOM.TXT"});
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_EQ(found.out, "    4  A:\\DOOM.TXT  3\n");
    EXPECT_EQ(found.err, "morvile-find: 2 lines were skipped that fit no place of a report; the "
                         "first is line 4 of " +
                             damaged.string() + "\n");
}

TEST_F(FindProgram, ExitsWithTwoForUsageAndForAReportItCannotRead) {
    const FindResult usage = run_find(box, {"--no-such-option", "x"});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err, "morvile-find: unknown option --no-such-option\n"
                         "morvile-find: try 'morvile-find --help'\n");
    const FindResult no_pattern = run_find(box, {"-d", report.string()});
    EXPECT_EQ(no_pattern.exit_code, 2);
    const auto missing = (box.root() / "missing.txt").string();
    const FindResult unreadable = run_find(box, {"-d", missing, "-d", report.string(), "GAMES"});
    EXPECT_EQ(unreadable.exit_code, 2);
    EXPECT_EQ(unreadable.out, "    1  A:\\GAMES  <DIR>\n");
    EXPECT_EQ(unreadable.err,
              "morvile-find: cannot read " + missing + ": No such file or directory\n");
    const FindResult folder = run_find(box, {"-d", box.root().string(), "x"});
    EXPECT_EQ(folder.exit_code, 2);
    EXPECT_NE(folder.err.find(box.root().string()), std::string::npos);
    const FindResult help = run_find(box, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("usage: morvile-find")) << help.out;
}

TEST_F(FindProgram, ReadsTheReportTheCatalogueWritesBesideItOrInItsFolder) {
    // The real catalogue writes its report beside itself; the search finds it there.
    box.write_file("drive/GAMES/DOOM.EXE", "doom");
    const RunResult made =
        box.run({}, "1\n3\n0\n", {{"MORVILE_DRIVE_A", (box.root() / "drive").string()}});
    ASSERT_EQ(made.exit_code, 0) << made.screen;
    FindResult found = run_find(box, {"doom.exe"});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(found.out, "    3  a:\\GAMES\\DOOM.EXE  4\n");
    // An entry of the report's name in any case is the report, as for the catalogue.
    fs::rename(box.report_path(), box.program_dir() / "My-Disks.TXT");
    found = run_find(box, {"doom.exe"});
    EXPECT_EQ(found.out, "    3  a:\\GAMES\\DOOM.EXE  4\n");
    fs::remove(box.program_dir() / "My-Disks.TXT");
    found = run_find(box, {"doom.exe"});
    EXPECT_EQ(found.exit_code, 2);
    EXPECT_EQ(found.err, "morvile-find: cannot read " + box.report_path().string() +
                             ": No such file or directory\n");
    // MORVILE_REPORT_DIR holds it instead, for the catalogue and the search alike.
    const auto folder = box.make_dir("mine");
    fs::copy_file(report, folder / "MY-DISKS.TXT");
    found = run_find(box, {"GAMES"}, {{"MORVILE_REPORT_DIR", folder.string()}});
    EXPECT_EQ(found.out, "    1  A:\\GAMES  <DIR>\n");
    found = run_find(box, {"GAMES"}, {{"MORVILE_REPORT_DIR", (box.root() / "nowhere").string()}});
    EXPECT_EQ(found.exit_code, 2);
    EXPECT_EQ(found.err, "morvile-find: no folder " + (box.root() / "nowhere").string() +
                             " for the report my-disks.txt\n");
}

// A report of a Russian MS-DOS's floppy, read in the catalogue's own code page: names shown in
// its letters, and typed patterns matched in its bytes.
TEST(FindCodePage, ReadsReportsInTheCatalogueCodePage) {
    ProgramSandbox box;
    const fs::path report = box.write_file(
        "russian.txt", report_section(1, "A:\\",
                                      {file_line(glyph::branch, "\x8F\x90\x88\x82\x85\x92.TXT", 12),
                                       file_line(glyph::last, "PLAIN.TXT", 1)},
                                      {1457664, 1000}));
    const FindResult russian =
        run_find(box, {"-d", report.string(), "\u041F\u0420\u0418"}, {{"MORVILE_CODEPAGE", "866"}});
    EXPECT_EQ(russian.exit_code, 0) << russian.err;
    EXPECT_EQ(russian.out, "    1  A:\\\u041F\u0420\u0418\u0412\u0415\u0422.TXT  12\n");
    // Typed in small letters, as the code page folds them: привет.
    const FindResult small =
        run_find(box, {"-d", report.string(), "\u043F\u0440\u0438\u0432\u0435\u0442"},
                 {{"MORVILE_CODEPAGE", "866"}});
    EXPECT_EQ(small.out, russian.out);
    // Without the setting, the same bytes are code page 437's.
    const FindResult plain = run_find(box, {"-d", report.string(), "*.TXT"});
    EXPECT_EQ(plain.out, "    1  A:\\\u00C5\u00C9\u00EA\u00E9\u00E0\u00C6.TXT  12\n"
                         "    1  A:\\PLAIN.TXT  1\n");
    const FindResult unknown =
        run_find(box, {"-d", report.string(), "PLAIN"}, {{"MORVILE_CODEPAGE", "1252"}});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "morvile-find: MORVILE_CODEPAGE=1252: not a supported code page; "
                           "supported: 437, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, "
                           "863, 865, 866, 869\n");
}

} // namespace
} // namespace morvile::testing
