// Reading isoinfo's listing of a disc into a tree of DOS names.
#include "tests/support/iso_listing.hpp"

#include "tests/support/shell.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace morvile::testing {

bool is_short_name(const std::string& name) {
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    const auto good = [](const std::string& part, std::size_t most) {
        if (part.size() > most)
            return false;
        for (const char c : part) {
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string("!#$%&'()-@^_`{}~").find(c) != std::string::npos))
                return false;
        }
        return true;
    };
    return !base.empty() && good(base, 8) && (dot == std::string::npos || !extension.empty()) &&
           good(extension, 3) && extension.find('.') == std::string::npos;
}

ListedTree isoinfo_tree(const std::filesystem::path& iso,
                        const std::map<std::string, std::string>& aliases) {
    const std::string listing = shell_output("isoinfo -l -i " + shell_quoted(iso.string()));
    const std::regex entry(
        R"(^([d-])\S*\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\w{3}\s+\d+\s+\d{4}\s+\[\s*\d+\s+([0-9a-fA-F]{2})\]\s+(.*?)\s*$)");
    ListedTree tree;
    std::string directory;
    std::istringstream lines(listing);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (line.starts_with("Directory listing of ")) {
            directory = line.substr(std::string("Directory listing of ").size());
            if (directory.size() > 1 && directory.ends_with('/'))
                directory.pop_back();
            tree[directory];
            continue;
        }
        if (!std::regex_match(line, match, entry))
            continue;
        const unsigned flags = static_cast<unsigned>(std::stoul(match[3], nullptr, 16));
        std::string name = match[4];
        if (name == "." || name == ".." || (flags & 0x05) != 0)
            continue;
        name = name.substr(0, name.find(';'));
        while (!name.empty() && name.back() == '.')
            name.pop_back();
        if (!is_short_name(name)) {
            const auto alias = aliases.find(name);
            if (alias == aliases.end()) {
                ADD_FAILURE() << "no alias given for " << name;
                continue;
            }
            name = alias->second;
        }
        tree[directory].push_back({name, match[1] == "d" ? -1 : std::stoll(match[2])});
    }
    // isoinfo names a directory by its ISO name; the tree goes by the DOS names.
    ListedTree by_dos_name;
    for (auto& [path, entries] : tree) {
        std::string dos_path;
        std::istringstream parts(path);
        std::string part;
        while (std::getline(parts, part, '/')) {
            if (part.empty())
                continue;
            const auto alias = aliases.find(part);
            dos_path += "/" + (alias == aliases.end() ? part : alias->second);
        }
        by_dos_name[dos_path.empty() ? "/" : dos_path] = entries;
    }
    return by_dos_name;
}

std::int64_t isoinfo_size(const std::filesystem::path& iso) {
    const std::string info = shell_output("isoinfo -d -i " + shell_quoted(iso.string()));
    const auto number_after = [&](const std::string& label) -> std::int64_t {
        const auto at = info.find(label);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no " << label << " in\n" << info;
            return 0;
        }
        return std::stoll(info.substr(at + label.size()));
    };
    return number_after("Volume size is: ") * number_after("Logical block size is: ");
}

} // namespace morvile::testing
