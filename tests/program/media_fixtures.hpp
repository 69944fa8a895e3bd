// Fixtures shared by the tests of disk images, CD-ROMs and changers: shell commands, the lines
// of a report, and figures read back by mtools and dosfstools.
#pragma once

#include "tests/support/program_runner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace morvile::testing::media {

namespace fs = std::filesystem;

inline const std::string branch = "\xC3\xC4";
inline const std::string last = "\xC0\xC4";
inline const std::string bar = "\xB3 ";
inline const std::string crlf = "\r\n";

inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a fixture command with the mtools geometry checks off and times in UTC; its standard
// output and errors. The test fails when the command does.
inline std::string output_of(const std::string& command) {
    const std::string full = "export MTOOLS_SKIP_CHECK=1 TZ=UTC; " + command + " 2>&1";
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

struct Figures {
    std::int64_t size = -1;
    std::int64_t free = -1;
};

// mdir's free bytes, printed with blanks between groups of three digits.
inline std::int64_t mdir_free(const std::string& mdir_output) {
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
inline Figures fat_figures(const fs::path& image) {
    Figures figures;
    const std::string fsck = output_of("fsck.fat -n -v " + quoted(image.string()));
    const std::string marker = " data clusters (";
    if (const auto pos = fsck.find(marker); pos != std::string::npos)
        figures.size = std::stoll(fsck.substr(pos + marker.size()));
    else
        ADD_FAILURE() << "no data clusters in\n" << fsck;
    figures.free = mdir_free(output_of("mdir -i " + quoted(image.string()) + " ::"));
    return figures;
}

// A FAT volume image made by mkfs.fat, filled entry by entry in the order of the calls.
class FatImage {
public:
    FatImage(const fs::path& path, const std::string& mkfs_options, int kilobytes)
        : path_(path), source_(path.string() + ".src") {
        output_of("mkfs.fat " + mkfs_options + " -C " + quoted(path_.string()) + " " +
                  std::to_string(kilobytes));
    }
    const fs::path& path() const { return path_; }
    void file(const std::string& dos_path, std::size_t size) const {
        std::ofstream(source_, std::ios::binary) << std::string(size, 'x');
        output_of("mcopy -i " + quoted(path_.string()) + " " + quoted(source_.string()) + " " +
                  quoted(dos_path));
    }
    void dir(const std::string& dos_path) const {
        output_of("mmd -i " + quoted(path_.string()) + " " + quoted(dos_path));
    }

private:
    fs::path path_;
    fs::path source_;
};

// A file line: `lead` (prefix and glyph), the name padded to column 21, the size in 7 columns.
inline std::string file_line(const std::string& lead, const std::string& name, std::int64_t size) {
    constexpr std::size_t name_column_end = 21;
    std::string digits = std::to_string(size);
    if (digits.size() < 7)
        digits.insert(0, 7 - digits.size(), ' ');
    std::string text = lead + name;
    if (text.size() < name_column_end)
        text.append(name_column_end - text.size(), ' ');
    return text + digits;
}

inline std::string dir_line(const std::string& lead, const std::string& name) {
    return lead + name + "\\";
}

// One disk's section of the report on drive `letter`.
inline std::string section(int number, const std::vector<std::string>& tree, const Figures& figures,
                           char letter = 'A') {
    std::string text = "----------disk#" + std::to_string(number) + "-----------" + crlf +
                       std::string(1, letter) + ":\\" + crlf;
    if (tree.empty())
        text += " This disk is empty" + crlf;
    for (const auto& line : tree)
        text += line + crlf;
    const std::int64_t used = figures.size - figures.free;
    return text + " All files use " + std::to_string(used) + " bytes" + crlf + " " +
           std::to_string(figures.free) + " bytes free" + crlf;
}

// One entry of a directory as a tool other than the program lists it; size -1 for a directory.
struct ListedEntry {
    std::string name;
    std::int64_t size = -1;
};
// Every directory of a disk by its path ("/", "/DOS", "/DOS/BIN"), entries in disc order,
// "." and ".." left out.
using ListedTree = std::map<std::string, std::vector<ListedEntry>>;

inline std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

inline std::string child_path(const std::string& dir, const std::string& name) {
    return dir + (dir.ends_with('/') ? "" : "/") + name;
}

// `mdir -/ -a -i IMAGE ::/` read into a tree: short names, sizes, "<DIR>".
inline ListedTree mdir_tree(const std::string& image_spec) {
    const std::string listing = output_of("mdir -/ -a -i " + quoted(image_spec) + " ::/");
    ListedTree tree;
    std::string directory;
    std::istringstream lines(listing);
    std::string line;
    const std::regex rest(R"(^ *(<DIR>|[0-9]+) +[0-9]{4}-[0-9]{2}-[0-9]{2} +[0-9]+:[0-9]{2}.*$)");
    std::smatch match;
    while (std::getline(lines, line)) {
        if (line.starts_with("Directory for ::")) {
            directory = line.substr(std::string("Directory for ::").size());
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
        tree[directory].push_back({extension.empty() ? base : base + "." + extension,
                                   match[1] == "<DIR>" ? -1 : std::stoll(match[1])});
    }
    return tree;
}

// The tree lines the program writes for directory `dir` of `tree`, at `level` (1 the root).
inline void expected_tree(const ListedTree& tree, const std::string& dir, int level,
                          const std::string& prefix, std::vector<std::string>& lines) {
    constexpr std::size_t mark_column_end = 23;
    const auto found = tree.find(dir);
    if (found == tree.end()) {
        ADD_FAILURE() << "no directory " << dir;
        return;
    }
    std::vector<const ListedEntry*> order;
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
        const ListedEntry& e = *order[i];
        if (e.size >= 0) {
            lines.push_back(file_line(lead, e.name, e.size));
        } else if (level == 4) {
            lines.push_back(lead + e.name +
                            std::string(mark_column_end - lead.size() - e.name.size(), ' ') +
                            "[DIR]");
        } else {
            lines.push_back(dir_line(lead, e.name));
            expected_tree(tree, child_path(dir, e.name), level + 1, prefix + (is_last ? "  " : bar),
                          lines);
        }
    }
}

inline std::vector<std::string> expected_tree(const ListedTree& tree) {
    std::vector<std::string> lines;
    expected_tree(tree, "/", 1, "", lines);
    return lines;
}

// The answers of a run that overwrites the report and catalogues disks 1 to `disks`.
inline std::string numbers_up_to(int disks) {
    std::string input = "1\n";
    for (int n = 1; n <= disks; ++n)
        input += std::to_string(n) + "\n";
    return input + "0\n";
}

} // namespace morvile::testing::media
