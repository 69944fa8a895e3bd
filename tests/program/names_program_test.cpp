// Names beyond ASCII through the real program, in the code page MORVILE_CODEPAGE names: a host
// folder of awkward names, FAT disks whose short names mtools wrote in code pages 866 and 850,
// a CD whose names genisoimage wrote in UTF-8, the program's own folder, and a setting the
// program does not know. The report keeps the code page's bytes; the screen shows its letters.
#include "tests/support/bash_runner.hpp"
#include "tests/support/fat_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Catalogue {
    RunResult run;
    std::string report;
};

Catalogue catalogue(const ProgramSandbox& box, const fs::path& drive, const std::string& code_page,
                    const std::string& letter = "A") {
    std::map<std::string, std::string> env{{"MORVILE_DRIVE_" + letter, drive.string()}};
    if (!code_page.empty())
        env["MORVILE_CODEPAGE"] = code_page;
    Catalogue result;
    result.run = box.run({letter}, numbers_up_to(1), env, {}, 30s);
    EXPECT_FALSE(result.run.timed_out);
    EXPECT_EQ(result.run.exit_code, 0) << result.run.screen;
    result.report = box.report();
    return result;
}

// The names of the first level of a tree, each line's text after its glyph up to the padding
// or the directory's backslash, in the order given; `glyphs` are the two forms of the glyph
// that start such a line.
std::vector<std::string> first_level_names(const std::string& text,
                                           const std::vector<std::string>& glyphs) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        for (const auto& glyph : glyphs) {
            if (!line.starts_with(glyph))
                continue;
            std::string name = line.substr(glyph.size());
            name = name.substr(0, name.find_first_of(" \\"));
            names.push_back(name);
        }
    }
    return names;
}

std::vector<std::string> report_names(const std::string& report) {
    return first_level_names(report, {glyph::branch, glyph::last});
}

std::vector<std::string> screen_names(const std::string& screen) {
    return first_level_names(screen, {"\u251C\u2500", "\u2514\u2500"});
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A host name, and the DOS name it gets in one code page: as the report holds it, and as the
// screen shows it.
struct Shown {
    std::string report;
    std::string screen;
};

struct HostCase {
    std::string host;
    Shown in_437, in_850, in_866;
};

// One folder of awkward names, in the languages the code pages are for.
// A byte is written in octal where a hex digit follows it ("STRA\341E").
const std::vector<HostCase> awkward_names = {
    {"M\xC3\xBCller.txt",
     {"M\232LLER~1.TXT", "M\u00DCLLER~1.TXT"},
     {"M\232LLER~1.TXT", "M\u00DCLLER~1.TXT"},
     {"M_LLER~2.TXT", "M_LLER~2.TXT"}},
    {"M\xC3\x9CLLER.TXT",
     {"M\232LLER.TXT", "M\u00DCLLER.TXT"},
     {"M\232LLER.TXT", "M\u00DCLLER.TXT"},
     {"M_LLER~1.TXT", "M_LLER~1.TXT"}},
    {"caf\xC3\xA9", {"CAF\x90", "CAF\u00C9"}, {"CAF\x90", "CAF\u00C9"}, {"CAF_~1", "CAF_~1"}},
    {"Stra\xC3\237e",
     {"STRA\341E", "STRA\u00DFE"},
     {"STRA\341E", "STRA\u00DFE"},
     {"STRA_E~1", "STRA_E~1"}},
    {"se\xC3\xB1or",
     {"SE\xA5OR", "SE\u00D1OR"},
     {"SE\xA5OR", "SE\u00D1OR"},
     {"SE_OR~1", "SE_OR~1"}},
    {"\xC3\x85se.txt",
     {"\x8FSE.TXT", "\u00C5SE.TXT"},
     {"\x8FSE.TXT", "\u00C5SE.TXT"},
     {"_SE~1.TXT", "_SE~1.TXT"}},
    {"\xC3\xB8l", {"_L~1", "_L~1"}, {"\x9DL", "\u00D8L"}, {"_L~1", "_L~1"}},
    {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1.txt",
     {"____\xEB\xE0~1.TXT", "____\u03B4\u03B1~1.TXT"},
     {"______~1.TXT", "______~1.TXT"},
     {"______~1.TXT", "______~1.TXT"}},
    {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.doc",
     {"______~1.DOC", "______~1.DOC"},
     {"______~1.DOC", "______~1.DOC"},
     {"\x8F\x90\x88\x82\x85\x92.DOC", "\u041F\u0420\u0418\u0412\u0415\u0422.DOC"}},
    {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
     {"___~1.TXT", "___~1.TXT"},
     {"___~1.TXT", "___~1.TXT"},
     {"___~1.TXT", "___~1.TXT"}},
    {"smile\xF0\x9F\x98\x80.txt",
     {"SMILE_~1.TXT", "SMILE_~1.TXT"},
     {"SMILE_~1.TXT", "SMILE_~1.TXT"},
     {"SMILE_~1.TXT", "SMILE_~1.TXT"}},
    {"bad\xFFname", {"BAD_NA~1", "BAD_NA~1"}, {"BAD_NA~1", "BAD_NA~1"}, {"BAD_NA~1", "BAD_NA~1"}},
    {"\xC3\xA4\xC3\xB6\xC3\xBC",
     {"\x8E\x99\x9A", "\u00C4\u00D6\u00DC"},
     {"\x8E\x99\x9A", "\u00C4\u00D6\u00DC"},
     {"___~1", "___~1"}},
    {"plain.txt",
     {"PLAIN.TXT", "PLAIN.TXT"},
     {"PLAIN.TXT", "PLAIN.TXT"},
     {"PLAIN.TXT", "PLAIN.TXT"}},
};

TEST(NamesProgram, HostNamesInEachCodePage) {
    ProgramSandbox box;
    for (const auto& c : awkward_names)
        box.write_file("awkward/" + c.host, "x");
    const std::map<std::string, Shown HostCase::*> pages = {
        {"437", &HostCase::in_437}, {"850", &HostCase::in_850}, {"866", &HostCase::in_866}};
    for (const auto& [number, shown] : pages) {
        SCOPED_TRACE("code page " + number);
        std::vector<std::string> report, screen;
        for (const auto& c : awkward_names) {
            report.push_back((c.*shown).report);
            screen.push_back((c.*shown).screen);
        }
        const Catalogue run = catalogue(box, box.root() / "awkward", number, "D");
        // The host gives its entries in an order of its own: the names are compared as sets.
        EXPECT_EQ(sorted(report_names(run.report)), sorted(report)) << run.report;
        EXPECT_EQ(sorted(screen_names(run.run.screen)), sorted(screen)) << run.run.screen;
        // The same lines in both, each report name in the screen's place of it.
        EXPECT_EQ(report_names(run.report).size(), screen_names(run.run.screen).size());
    }
    // No setting is 437.
    const Catalogue plain = catalogue(box, box.root() / "awkward", "", "D");
    std::vector<std::string> report;
    for (const auto& c : awkward_names)
        report.push_back(c.in_437.report);
    EXPECT_EQ(sorted(report_names(plain.report)), sorted(report));
}

// mtools writes a disk's short names in the code page its configuration names, upper-cased by
// its own rule, as an MS-DOS of that code page would.
FatImage disk_in_code_page(ProgramSandbox& box, const std::string& name, unsigned code_page,
                           const std::vector<std::string>& files) {
    const fs::path rc = box.write_file("mtoolsrc-" + std::to_string(code_page),
                                       "default_codepage=" + std::to_string(code_page) + "\n");
    const fs::path source = box.write_file("one-byte", "x");
    FatImage disk(box.root() / name, "", 1440);
    for (const auto& file : files) {
        shell_output("MTOOLSRC=" + shell_quoted(rc.string()) + " LC_ALL=C.UTF-8 mcopy -i " +
                     shell_quoted(disk.path().string()) + " " + shell_quoted(source.string()) +
                     " " + shell_quoted("::/" + file));
    }
    return disk;
}

struct DiskCase {
    std::string code_page;
    std::vector<std::string> report; // the short names as stored
    std::vector<std::string> screen; // as that code page shows them
};

TEST(NamesProgram, FatDisksOfCyrillicAndWesternMsDos) {
    ProgramSandbox box;
    // Привет.txt, ёлка, Документы.
    const auto russian = disk_in_code_page(
        box, "russian.img", 866,
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0",
         "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B.doc"});
    // Größe.txt, Ñandú, Ørsted.doc.
    const auto western =
        disk_in_code_page(box, "western.img", 850,
                          {"Gr\xC3\xB6\xC3\237e.txt", "\xC3\221and\xC3\xBA", "\xC3\x98rsted.doc"});
    const std::vector<std::string> russian_bytes = {
        "\x8F\x90\x88\x82\x85\x92.TXT", "\xF0\x8B\x8A\x80", "\x84\x8E\x8A\x93\x8C\x85~1.DOC"};
    const std::vector<std::string> western_bytes = {"GR\x99\341E.TXT", "\245AND\xE9",
                                                    "\x9DRSTED.DOC"};
    const struct {
        const FatImage& disk;
        std::vector<DiskCase> pages;
    } cases[] = {
        {russian,
         {{"866",
           russian_bytes,
           {"\u041F\u0420\u0418\u0412\u0415\u0422.TXT", "\u0401\u041B\u041A\u0410",
            "\u0414\u041E\u041A\u0423\u041C\u0415~1.DOC"}},
          // The same bytes read as code page 437 are its letters and signs.
          {"437",
           russian_bytes,
           {"\u00C5\u00C9\u00EA\u00E9\u00E0\u00C6.TXT", "\u2261\u00EF\u00E8\u00C7",
            "\u00E4\u00C4\u00E8\u00F4\u00EE\u00E0~1.DOC"}}}},
        {western,
         {{"850",
           western_bytes,
           {"GR\u00D6\u00DF"
            "E.TXT",
            "\u00D1"
            "AND\u00DA",
            "\u00D8RSTED.DOC"}},
          {"437",
           western_bytes,
           {"GR\u00D6\u00DF"
            "E.TXT",
            "\u00D1"
            "AND\u0398",
            "\u00A5RSTED.DOC"}}}},
    };
    for (const auto& c : cases) {
        for (const auto& page : c.pages) {
            SCOPED_TRACE(c.disk.path().filename().string() + " in " + page.code_page);
            const Catalogue run = catalogue(box, c.disk.path(), page.code_page);
            // FAT keeps the order of creation: compared in order.
            EXPECT_EQ(report_names(run.report), page.report) << run.report;
            EXPECT_EQ(screen_names(run.run.screen), page.screen) << run.run.screen;
        }
    }
}

// The banner, menu, prompts, tree glyphs and summary are the same bytes in every code page, and
// read the same: a disk of ASCII names gives the same report and the same screen in each.
TEST(NamesProgram, TheReportReadsTheSameInEveryCodePage) {
    ProgramSandbox box;
    const FatImage disk(box.root() / "a.img", "", 1440);
    disk.file("::/CONFIG.SYS", 98);
    disk.dir("::/DOS");
    disk.file("::/DOS/EDIT.COM", 413);
    disk.dir("::/DOS/SUB");
    disk.file("::/AUTOEXEC.BAT", 512);
    disk.dir("::/GAMES");
    const Catalogue plain = catalogue(box, disk.path(), "437");
    ASSERT_NE(plain.report.find(glyph::bar + glyph::last), std::string::npos) << plain.report;
    for (const unsigned number :
         {737u, 775u, 850u, 852u, 855u, 857u, 858u, 860u, 861u, 862u, 863u, 865u, 866u, 869u}) {
        SCOPED_TRACE(number);
        const Catalogue run = catalogue(box, disk.path(), std::to_string(number));
        EXPECT_EQ(run.report, plain.report);
        EXPECT_EQ(run.run.screen, plain.run.screen);
    }
}

// genisoimage at ISO level 4 writes the host's UTF-8 bytes as the names: they get their DOS
// names by the host names' rule.
TEST(NamesProgram, CdNamesByTheHostRule) {
    ProgramSandbox box;
    for (const auto& c : awkward_names) {
        if (c.host.find('\xFF') == std::string::npos)
            box.write_file("cd/" + c.host, "x");
    }
    const fs::path iso = box.root() / "names.iso";
    shell_output("genisoimage -quiet -iso-level 4 -o " + shell_quoted(iso.string()) + " " +
                 shell_quoted((box.root() / "cd").string()));
    for (const auto& [number, shown] : std::map<std::string, Shown HostCase::*>{
             {"437", &HostCase::in_437}, {"866", &HostCase::in_866}}) {
        SCOPED_TRACE("code page " + number);
        std::vector<std::string> report, screen;
        for (const auto& c : awkward_names) {
            if (c.host.find('\xFF') != std::string::npos)
                continue;
            report.push_back((c.*shown).report);
            screen.push_back((c.*shown).screen);
        }
        const Catalogue run = catalogue(box, iso, number);
        EXPECT_EQ(sorted(report_names(run.report)), sorted(report)) << run.report;
        EXPECT_EQ(sorted(screen_names(run.run.screen)), sorted(screen)) << run.run.screen;
    }
}

// The program in a folder "Müller": "." is that folder by its DOS name in the code page, and
// the report lies in it.
TEST(NamesProgram, TheProgramsOwnFolderFollowsTheCodePage) {
    ProgramSandbox box;
    const fs::path folder = box.root() / "M\xC3\xBCller";
    fs::create_directories(folder);
    fs::copy_file(box.program(), folder / "morvile");
    box.write_file("M\xC3\xBCller/data.txt", "12345");
    const struct {
        std::string code_page;
        std::string dos_name;
    } cases[] = {{"437", "M\232LLER"}, {"850", "M\232LLER"}, {"866", "M_LLER~1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("code page " + c.code_page);
        fs::remove(folder / "my-disks.txt");
        const RunResult run =
            run_bash(box, "printf '1\\n1\\n0\\n' | \"$1\" .", {(folder / "morvile").string()},
                     {{"MORVILE_CODEPAGE", c.code_page}});
        EXPECT_EQ(run.exit_code, 0) << run.screen;
        const std::string report = read_bytes(folder / "my-disks.txt");
        const auto lines = report_lines(report);
        ASSERT_GE(lines.size(), 3u) << report;
        EXPECT_TRUE(lines[1].starts_with("Z:\\")) << lines[1];
        EXPECT_TRUE(lines[1].ends_with("\\" + c.dos_name + "\\")) << lines[1];
        EXPECT_NE(report.find("DATA.TXT"), std::string::npos) << report;
    }
}

TEST(NamesProgram, AnUnknownCodePageIsToldBeforeAnythingElse) {
    ProgramSandbox box;
    const fs::path errors = box.root() / "errors.txt";
    for (const char* setting : {"1252", "cp850", "864", "abc", " 437", "99999999999999999999"}) {
        SCOPED_TRACE(setting);
        const RunResult run =
            run_bash(box, "printf '1\\n1\\n0\\n' | \"$1\" A 2>\"$2\"",
                     {box.program().string(), errors.string()}, {{"MORVILE_CODEPAGE", setting}});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.screen, "");
        EXPECT_FALSE(box.report_exists());
        EXPECT_EQ(read_bytes(errors),
                  "morvile: MORVILE_CODEPAGE=" + std::string(setting) +
                      ": not a supported code page; supported: 437, 737, 775, 850, 852, 855, "
                      "857, 858, 860, 861, 862, 863, 865, 866, 869\n");
    }
}

} // namespace
} // namespace morvile::testing
