// Host trees that no MS-DOS disk could hold: link loops, dangling links, names with a
// backslash, a newline or bytes that are not UTF-8, names of 255 bytes, huge and unreadable
// directories. Each gives the report that a tree of plain 8.3 names would give, the names being
// their aliases; none crashes or hangs the run.

#include "tests/support/fault_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct HostileTree {
    const char* name;
    std::function<void(const fs::path& drive)> make;
    // The same tree with every name replaced by the DOS name it must be shown by.
    std::function<void(const fs::path& drive)> make_plain;
    bool as_nobody = false;
};

const HostileTree hostile_trees[] = {
    {"LinkLoop",
     [](const fs::path& d) {
         fs::create_directories(d / "SUB");
         fs::create_directory_symlink("..", d / "SUB" / "loop");
     },
     // A loop is shown once and never walked.
     [](const fs::path& d) { fs::create_directories(d / "SUB/LOOP"); }},
    {"LinkToItself",
     [](const fs::path& d) {
         fs::create_directories(d / "SUB");
         write_filled(d / "SUB" / "A.TXT", 3);
         fs::create_directory_symlink(".", d / "SUB" / "self");
     },
     [](const fs::path& d) {
         write_filled(d / "SUB" / "A.TXT", 3);
         fs::create_directories(d / "SUB/SELF");
     }},
    {"LinkToTheHostRoot",
     [](const fs::path& d) {
         write_filled(d / "A.TXT", 3);
         fs::create_directory_symlink("/", d / "root");
     },
     // The host root holds the drive: a loop too.
     [](const fs::path& d) {
         write_filled(d / "A.TXT", 3);
         fs::create_directories(d / "ROOT");
     }},
    {"LinkAboveTheDrive",
     [](const fs::path& d) {
         fs::create_directories(d / "SUB");
         fs::create_directory_symlink(d.parent_path(), d / "SUB" / "up");
     },
     [](const fs::path& d) { fs::create_directories(d / "SUB/UP"); }},
    {"LinkToTheDriveRootByItsPath",
     [](const fs::path& d) {
         fs::create_directories(d / "A/B");
         fs::create_directory_symlink(d, d / "A" / "B" / "top");
     },
     [](const fs::path& d) { fs::create_directories(d / "A/B/TOP"); }},
    {"DanglingLink",
     [](const fs::path& d) {
         write_filled(d / "A.TXT", 3);
         fs::create_symlink("nowhere", d / "gone");
     },
     [](const fs::path& d) { write_filled(d / "A.TXT", 3); }},
    {"Backslash", [](const fs::path& d) { write_filled(d / "a\\b" / "x.txt", 4); },
     [](const fs::path& d) { write_filled(d / "A_B~1" / "X.TXT", 4); }},
    {"Newline", [](const fs::path& d) { write_filled(d / "new\nline", 5); },
     [](const fs::path& d) { write_filled(d / "NEW_LI~1", 5); }},
    {"NotUtf8", [](const fs::path& d) { write_filled(d / "\xff\xfe.dir" / "\xc3(.txt", 6); },
     [](const fs::path& d) { write_filled(d / "__~1.DIR" / "_(~1.TXT", 6); }},
    {"Name255Bytes",
     [](const fs::path& d) { write_filled(d / (std::string(251, 'x') + ".txt"), 7); },
     [](const fs::path& d) { write_filled(d / "XXXXXX~1.TXT", 7); }},
    {"UnreadableDirectory",
     [](const fs::path& d) {
         write_filled(d / "SECRET" / "FILE.TXT", 3);
         fs::permissions(d / "SECRET", fs::perms::owner_all);
     },
     [](const fs::path& d) { fs::create_directories(d / "SECRET"); }, true},
    // Read but not searched: the names could be read, but not what they are.
    {"ReadableButNotSearchableDirectory",
     [](const fs::path& d) {
         write_filled(d / "SECRET" / "FILE.TXT", 3);
         fs::create_directories(d / "SECRET" / "INNER");
         write_filled(d / "SECRET" / "INNER" / "DEEP.TXT", 3);
         fs::permissions(d / "SECRET",
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
     },
     [](const fs::path& d) { fs::create_directories(d / "SECRET"); }, true},
};

// One thread, the walk alone, or several reading ahead of it: the same report.
constexpr const char* thread_counts[] = {"1", "8"};

RunResult run_on(ProgramSandbox& box, const fs::path& drive, bool as_nobody,
                 const char* threads = "1") {
    LiveProgram program(box,
                        {.args = {"d"},
                         .env = {{"MORVILE_DRIVE_D", drive.string()}, {"MORVILE_THREADS", threads}},
                         .screen = LiveScreen::file,
                         .as_nobody = as_nobody});
    program.type("1\n1\n0\n");
    program.end_input();
    return program.wait(10s);
}

TEST(HostileTree, GivesTheReportOfItsAliases) {
    for (const auto& tree : hostile_trees) {
        SCOPED_TRACE(tree.name);
        ProgramSandbox box;
        if (tree.as_nobody)
            open_sandbox_to_nobody(box);
        const auto plain_drive = box.make_dir("plain");
        tree.make_plain(plain_drive);
        const auto plain = run_on(box, plain_drive, tree.as_nobody);
        ASSERT_EQ(plain.exit_code, 0) << plain.screen;
        const std::string expected = without_disk_figures(box.report());
        fs::remove(box.report_path());

        const auto drive = box.make_dir("hostile");
        tree.make(drive);
        for (const char* threads : thread_counts) {
            SCOPED_TRACE(threads);
            fs::remove(box.report_path());
            const auto result = run_on(box, drive, tree.as_nobody, threads);
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.exit_code, 0) << result.screen;
            EXPECT_EQ(without_disk_figures(box.report()), expected);
        }
    }
}

TEST(HostileTree, AnUnreadableDriveIsNotReady) {
    ProgramSandbox box;
    open_sandbox_to_nobody(box);
    const auto drive = box.make_dir("drive");
    write_filled(drive / "A.TXT", 3);
    fs::permissions(drive, fs::perms::owner_all);
    const auto result = run_on(box, drive, true);
    EXPECT_EQ(result.exit_code, 0) << result.screen;
    EXPECT_EQ(box.report(), not_ready_section(1, "d:\\"));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A folder reached by two paths (its real path and a link, or two links) is walked by the one
// the scan meets first, whichever that is in the host's order, and shown empty by the other.
TEST(HostileTree, AFolderReachedByTwoPathsIsWalkedOnce) {
    const struct {
        const char* name;
        std::function<void(const fs::path& drive, const fs::path& outside)> make;
        std::vector<std::string> shown; // the lines of the two ways in, with their glyph cut off
    } cases[] = {
        {"RealPathAndALink",
         [](const fs::path& d, const fs::path&) {
             write_filled(d / "REAL" / "X.TXT", 4);
             fs::create_directory_symlink("REAL", d / "LINK");
         },
         {"REAL\\", "LINK\\"}},
        {"RealPathDeeperAndALink",
         [](const fs::path& d, const fs::path&) {
             write_filled(d / "SUB" / "REAL" / "X.TXT", 4);
             fs::create_directory_symlink("SUB/REAL", d / "LINK");
         },
         {"REAL\\", "LINK\\"}},
        {"TwoLinks",
         [](const fs::path& d, const fs::path& outside) {
             write_filled(outside / "X.TXT", 4);
             fs::create_directory_symlink(outside, d / "ONE");
             fs::create_directory_symlink(outside, d / "TWO");
         },
         {"ONE\\", "TWO\\"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSandbox box;
        const auto drive = box.make_dir("drive");
        c.make(drive, box.make_dir("outside"));
        const auto result = run_on(box, drive, false);
        ASSERT_EQ(result.exit_code, 0) << result.screen;
        const std::string report = box.report();
        EXPECT_EQ(occurrences(report, "X.TXT"), 1u) << report;
        // The file's line comes right after the first way in to be shown.
        const auto lines = report_lines(report);
        std::vector<std::size_t> ways;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            for (const auto& way : c.shown) {
                if (lines[i].ends_with(way))
                    ways.push_back(i);
            }
        }
        ASSERT_EQ(ways.size(), 2u) << report;
        ASSERT_LT(ways[0] + 1, lines.size());
        EXPECT_NE(lines[ways[0] + 1].find("X.TXT"), std::string::npos) << report;
        EXPECT_EQ(lines[ways[1] + 1].find("X.TXT"), std::string::npos) << report;
    }
}

// 21 links to a folder of 20 links to a folder of 20 links to a folder of 20 files: walked
// by every path, it made 176,845 lines, each file listed 8,400 times. Each folder is walked
// once: its files are listed once.
TEST(HostileTree, LinksThatFanOutWalkEachFolderOnce) {
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    const auto a = box.make_dir("a");
    const auto b = box.make_dir("b");
    const auto c = box.make_dir("c");
    make_files(c, 20, "F", ".TXT");
    for (int i = 0; i < 21; ++i)
        fs::create_directory_symlink(a, drive / ("A" + std::to_string(i)));
    for (int i = 0; i < 20; ++i) {
        fs::create_directory_symlink(b, a / ("B" + std::to_string(i)));
        fs::create_directory_symlink(c, b / ("C" + std::to_string(i)));
    }
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_on(box, drive, false);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_EQ(result.exit_code, 0) << result.screen;
    const std::string report = box.report();
    // The header and the target, 21 + 20 + 20 folders, 20 files, the summary.
    EXPECT_EQ(report_lines(report).size(), 2u + 21 + 20 + 20 + 20 + 2);
    EXPECT_EQ(occurrences(report, ".TXT "), 20u);
}

// The alias of the n-th name (from 0) of one stem in byte order: the tail grows and the base
// gives way to it, so the name stays 8 characters.
std::string alias_of_nth(const std::string& base, int n, const std::string& extension) {
    const std::string tail = "~" + std::to_string(n + 1);
    return base.substr(0, 8 - tail.size()) + tail + extension;
}

TEST(HostileTree, ADirectoryOfTwentyThousandEntriesListsFiveHundredOfThem) {
    constexpr int entries = 20'000;
    constexpr std::size_t listed = 500;
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    make_files(drive, entries, "long file name ", ".txt");

    // A root file line: the glyph, the name padded to 19 columns, the size in 7.
    std::set<std::string> possible;
    for (int i = 0; i < entries; ++i) {
        std::string line = alias_of_nth("LONGFI", i, ".TXT");
        line.resize(19, ' ');
        possible.insert(line + "      0");
    }
    const auto started = std::chrono::steady_clock::now();
    const auto result = box.run({"d"}, "1\n1\n0\n", {{"MORVILE_DRIVE_D", drive.string()}}, {}, 20s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exit_code, 0) << result.screen;
    EXPECT_LT(took, 5s);

    const auto lines = report_lines(box.report());
    ASSERT_EQ(lines.size(), 2 + listed + 2);
    std::set<std::string> seen;
    for (std::size_t i = 2; i < 2 + listed; ++i) {
        const std::string glyph = i + 1 < 2 + listed ? "\xc3\xc4" : "\xc0\xc4";
        ASSERT_EQ(lines[i].substr(0, 2), glyph) << "line " << i;
        const std::string rest = lines[i].substr(2);
        EXPECT_TRUE(possible.contains(rest)) << rest;
        EXPECT_TRUE(seen.insert(rest).second) << "twice: " << rest;
    }
}

} // namespace
} // namespace morvile::testing
