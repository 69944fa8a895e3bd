// The real program's index beside the report: what each disk was, every entry of its tree with
// the names, times and attributes the report leaves out, and a report that stays byte for byte
// the one the program writes without an index.
#include "dos/index_format.hpp"
#include "tests/support/fat_image.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string file_text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

fs::path index_path(const ProgramSandbox& box) {
    return box.program_dir() / "my-disks.idx";
}

// The index as its records, each line read by the format's own reader; a line that reads as
// no record fails the test.
struct ReadIndex {
    std::vector<IndexSection> sections;
    std::vector<IndexSectionEnd> ends;
    // Each section's entries by DOS path.
    std::vector<std::map<std::string, IndexEntry>> entries;
    std::size_t headers = 0;
};

ReadIndex read_index(const fs::path& path) {
    ReadIndex read;
    const std::string text = file_text_of(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the index ends in a cut line";
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto record = read_index_record(line);
        EXPECT_TRUE(record) << "not a record: " << line;
        if (!record)
            continue;
        if (std::holds_alternative<IndexHeader>(*record)) {
            ++read.headers;
        } else if (const auto* section = std::get_if<IndexSection>(&*record)) {
            read.sections.push_back(*section);
            read.entries.emplace_back();
        } else if (const auto* entry = std::get_if<IndexEntry>(&*record)) {
            EXPECT_FALSE(read.entries.empty()) << "an entry before any section";
            if (!read.entries.empty())
                read.entries.back()[entry->dos_path] = *entry;
        } else {
            read.ends.push_back(std::get<IndexSectionEnd>(*record));
        }
    }
    EXPECT_EQ(text.rfind("morvile-index\t1\n", 0), 0u) << "no header first";
    return read;
}

// The report's lines but the two summary lines of each section: a host drive's free bytes
// change with every file written, the index among them.
std::string without_figures(const std::string& report) {
    std::string kept;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(" All files use ") || line.ends_with(" bytes free\r"))
            continue;
        kept += line + "\n";
    }
    return kept;
}

// Runs the catalogue twice over the same drives, with the index and with MORVILE_INDEX=off,
// and checks the two reports are the same; gives the report written with the index.
std::string report_with_and_without(const ProgramSandbox& box,
                                    const std::map<std::string, std::string>& env,
                                    const std::string& input, bool host_figures) {
    auto off = env;
    off["MORVILE_INDEX"] = "off";
    const auto plain = box.run({"A"}, input, off, {}, 60s);
    EXPECT_EQ(plain.exit_code, 0) << plain.screen;
    EXPECT_FALSE(fs::exists(index_path(box))) << "MORVILE_INDEX=off wrote an index";
    const std::string without = box.report();
    const auto indexed = box.run({"A"}, input, env, {}, 60s);
    EXPECT_EQ(indexed.exit_code, 0) << indexed.screen;
    const std::string with = box.report();
    if (host_figures)
        EXPECT_EQ(without_figures(with), without_figures(without));
    else
        EXPECT_EQ(with, without);
    return with;
}

// The offset of every section names its header in the report, and its number is that header's.
void expect_sections_found_in(const ReadIndex& index, const std::string& report) {
    ASSERT_EQ(index.sections.size(), index.ends.size());
    for (std::size_t i = 0; i < index.sections.size(); ++i) {
        const IndexSection& section = index.sections[i];
        const std::string header =
            "----------disk#" + std::to_string(section.disk_number) + "-----------\r\n";
        EXPECT_EQ(report.substr(static_cast<std::size_t>(section.report_offset), header.size()),
                  header);
        EXPECT_EQ(index.ends[i].report_offset, section.report_offset);
        EXPECT_EQ(index.ends[i].entries, index.entries[i].size());
        EXPECT_TRUE(section.catalogued.known());
        EXPECT_EQ(section.catalogued.zone, Timestamp::Zone::utc);
    }
}

TEST(IndexProgram, HostFolderKeepsLongNamesHiddenDeepAndPastFiveHundred) {
    ProgramSandbox box;
    box.write_file("tree/copyright", "c");
    box.write_file("tree/Read Me.txt", "r");
    box.write_file("tree/.config/secret", "ss");
    box.write_file("tree/a/b/c/d/e/hello.c", "int main;");
    for (int i = 0; i < 510; ++i)
        box.write_file("tree/many/f" + std::to_string(1000 + i), "x");
    box.make_dir("tree/many/zsub");
    box.write_file("tree/many/zsub/inner", "i");
    const fs::path tree = box.root() / "tree";

    const std::string report =
        report_with_and_without(box, {{"MORVILE_DRIVE_A", tree.string()}}, "1\n7\n0\n", true);
    const ReadIndex index = read_index(index_path(box));
    ASSERT_EQ(index.sections.size(), 1u);
    EXPECT_EQ(index.headers, 1u);
    expect_sections_found_in(index, report);
    const IndexSection& section = index.sections[0];
    EXPECT_EQ(section.disk_number, 7);
    EXPECT_EQ(section.drive, 'A');
    EXPECT_EQ(section.source, tree.string());
    EXPECT_EQ(section.kind, DiskKind::folder);
    EXPECT_EQ(section.label, "");
    EXPECT_FALSE(section.image_size);
    EXPECT_FALSE(index.ends[0].cut);

    const auto& entries = index.entries[0];
    // 5 at the root, 1 below ".config", 4 folders and hello.c below "a", 510 files and a
    // folder in "many", 1 inside that.
    EXPECT_EQ(entries.size(), 5u + 1u + 5u + 511u + 1u);
    const auto at = [&](const std::string& path) {
        const auto found = entries.find(path);
        EXPECT_NE(found, entries.end()) << path;
        return found == entries.end() ? IndexEntry{} : found->second;
    };
    const IndexEntry copyright = at("A:\\COPYRI~1");
    EXPECT_EQ(copyright.long_name, "copyright");
    EXPECT_EQ(copyright.size, 1);
    EXPECT_EQ(copyright.attributes, 0x20);
    EXPECT_TRUE(copyright.in_report);
    EXPECT_EQ(copyright.modified.zone, Timestamp::Zone::utc);
    EXPECT_EQ(at("A:\\README~1.TXT").long_name, "Read Me.txt");
    const IndexEntry hidden = at("A:\\CONFIG~1");
    EXPECT_EQ(hidden.long_name, ".config");
    EXPECT_EQ(hidden.attributes, 0x12);
    EXPECT_FALSE(hidden.in_report);
    EXPECT_FALSE(at("A:\\CONFIG~1\\SECRET").in_report);
    EXPECT_TRUE(at("A:\\A\\B\\C\\D").in_report); // the [DIR] line
    EXPECT_FALSE(at("A:\\A\\B\\C\\D\\E").in_report);
    const IndexEntry deep = at("A:\\A\\B\\C\\D\\E\\HELLO.C");
    EXPECT_FALSE(deep.in_report);
    EXPECT_EQ(deep.size, 9);
    EXPECT_EQ(deep.attributes, 0x20);
    EXPECT_TRUE(deep.modified.known());
    // The report lists the first 500 files of "many" and neither the rest nor its subfolder.
    std::size_t shown = 0;
    for (const auto& [path, entry] : entries) {
        if (path.starts_with("A:\\MANY\\F") && entry.in_report)
            ++shown;
    }
    EXPECT_EQ(shown, 500u);
    EXPECT_FALSE(at("A:\\MANY\\ZSUB").in_report);
    EXPECT_FALSE(at("A:\\MANY\\ZSUB\\INNER").in_report);
    // Every entry the index marks as shown has its line in the report, by its DOS name.
    for (const auto& [path, entry] : entries) {
        const std::string name = path.substr(path.rfind('\\') + 1);
        if (entry.in_report) {
            EXPECT_NE(report.find(name), std::string::npos) << path;
        }
    }
}

TEST(IndexProgram, StackOfFolderMissingImageAndNoDiskSaysWhatEachWas) {
    ProgramSandbox box;
    box.write_file("tree/one.txt", "1");
    const fs::path tree = box.root() / "tree";
    const fs::path missing = box.root() / "missing.img";
    const std::string report =
        report_with_and_without(box, {{"MORVILE_DRIVE_A", tree.string() + ":" + missing.string()}},
                                "1\n1\n2\n3\n0\n", true);
    const ReadIndex index = read_index(index_path(box));
    ASSERT_EQ(index.sections.size(), 3u);
    expect_sections_found_in(index, report);
    EXPECT_EQ(index.sections[0].kind, DiskKind::folder);
    EXPECT_EQ(index.sections[0].source, tree.string());
    EXPECT_EQ(index.sections[1].kind, DiskKind::not_ready);
    EXPECT_EQ(index.sections[1].source, missing.string());
    EXPECT_EQ(index.sections[1].reason, "No such file or directory");
    EXPECT_EQ(index.entries[1].size(), 0u);
    EXPECT_EQ(index.sections[2].kind, DiskKind::not_ready);
    EXPECT_EQ(index.sections[2].source, "");
}

TEST(IndexProgram, AddingToAReportWithoutIndexStartsOneForTheNewSections) {
    ProgramSandbox box;
    box.write_file("tree/one.txt", "1");
    const std::map<std::string, std::string> env = {
        {"MORVILE_DRIVE_A", (box.root() / "tree").string()}};
    auto off = env;
    off["MORVILE_INDEX"] = "off";
    ASSERT_EQ(box.run({"A"}, "1\n1\n0\n", off).exit_code, 0);
    ASSERT_FALSE(fs::exists(index_path(box)));
    ASSERT_EQ(box.run({"A"}, "2\n2\n3\n0\n", env).exit_code, 0);
    ASSERT_EQ(box.run({"A"}, "2\n4\n0\n", env).exit_code, 0);
    const ReadIndex index = read_index(index_path(box));
    EXPECT_EQ(index.headers, 1u);
    ASSERT_EQ(index.sections.size(), 3u);
    EXPECT_EQ(index.sections[0].disk_number, 2);
    EXPECT_EQ(index.sections[2].disk_number, 4);
    expect_sections_found_in(index, box.report());
    // Choice 1 makes both afresh.
    ASSERT_EQ(box.run({"A"}, "1\n9\n0\n", env).exit_code, 0);
    const ReadIndex fresh = read_index(index_path(box));
    ASSERT_EQ(fresh.sections.size(), 1u);
    EXPECT_EQ(fresh.sections[0].report_offset, 0);
    EXPECT_EQ(fresh.sections[0].disk_number, 9);
}

} // namespace
} // namespace morvile::testing
