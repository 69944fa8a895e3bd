// The texts a test expects of the program: tree lines, disk sections, screen forms.
#include "tests/support/expected_text.hpp"

#include <gtest/gtest.h>

namespace morvile::testing {

std::string size_field(std::int64_t size) {
    std::string digits = std::to_string(size);
    if (digits.size() < size_field_width)
        digits.insert(0, size_field_width - digits.size(), ' ');
    return digits;
}

std::string file_text(std::string_view name, std::size_t width, std::int64_t size) {
    const std::size_t blanks = name.size() <= width ? width + 1 - name.size() : 0;
    return std::string(name) + std::string(blanks, ' ') + size_field(size);
}

std::string file_line(std::string_view lead, std::string_view name, std::int64_t size) {
    const std::size_t width = lead.size() < name_column_end ? name_column_end - lead.size() - 1 : 0;
    return std::string(lead) + file_text(name, width, size);
}

std::string dir_line(std::string_view lead, std::string_view name) {
    return std::string(lead) + std::string(name) + "\\";
}

std::string deep_dir_line(std::string_view lead, std::string_view name) {
    return std::string(lead) + std::string(name) +
           std::string(mark_column_end - lead.size() - name.size(), ' ') + "[DIR]";
}

std::string disk_header(std::string_view number) {
    return "----------disk#" + std::string(number) + "-----------";
}

std::string disk_header(int number) {
    return disk_header(std::to_string(number));
}

std::string summary_lines(std::int64_t used, std::int64_t free) {
    return " All files use " + std::to_string(used) + " bytes" + crlf + " " + std::to_string(free) +
           " bytes free" + crlf;
}

std::string report_section(int number, std::string_view target,
                           const std::vector<std::string>& tree, const MeasuredFigures& figures) {
    std::string text = disk_header(number) + crlf + std::string(target) + crlf;
    if (tree.empty())
        text += " This disk is empty" + crlf;
    for (const auto& line : tree)
        text += line + crlf;
    return text + summary_lines(figures.size - figures.free, figures.free);
}

std::string drive_section(int number, const std::vector<std::string>& tree,
                          const MeasuredFigures& figures, char letter) {
    return report_section(number, std::string(1, letter) + ":\\", tree, figures);
}

std::string not_ready_section(int number, std::string_view target) {
    return report_section(number, target, {}, {});
}

namespace {

std::string child_path(const std::string& dir, const std::string& name) {
    return dir + (dir.ends_with('/') ? "" : "/") + name;
}

void expected_level(const ListedTree& tree, const std::string& dir, int level,
                    const std::string& prefix, std::vector<std::string>& lines) {
    constexpr int deepest_level = 4;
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
        const std::string lead = prefix + (is_last ? glyph::last : glyph::branch);
        const ListedEntry& e = *order[i];
        if (e.size >= 0) {
            lines.push_back(file_line(lead, e.name, e.size));
        } else if (level == deepest_level) {
            lines.push_back(deep_dir_line(lead, e.name));
        } else {
            lines.push_back(dir_line(lead, e.name));
            expected_level(tree, child_path(dir, e.name), level + 1,
                           prefix + (is_last ? glyph::space : glyph::bar), lines);
        }
    }
}

} // namespace

std::vector<std::string> expected_tree(const ListedTree& tree) {
    std::vector<std::string> lines;
    expected_level(tree, "/", 1, "", lines);
    return lines;
}

std::string screen_text(std::string_view report_text) {
    std::string text;
    for (std::size_t i = 0; i < report_text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(report_text[i]);
        if (byte == '\r' && i + 1 < report_text.size() && report_text[i + 1] == '\n')
            continue;
        switch (byte) {
        case 0xC3:
            text += "\u251C";
            break;
        case 0xC0:
            text += "\u2514";
            break;
        case 0xC4:
            text += "\u2500";
            break;
        case 0xB3:
            text += "\u2502";
            break;
        default:
            text += static_cast<char>(byte);
        }
    }
    return text;
}

std::vector<std::string> report_lines(std::string_view report) {
    std::vector<std::string> lines;
    while (!report.empty()) {
        const auto end = report.find("\r\n");
        if (end == std::string_view::npos) {
            lines.emplace_back(report);
            break;
        }
        lines.emplace_back(report.substr(0, end));
        report.remove_prefix(end + 2);
    }
    return lines;
}

std::string without_disk_figures(std::string_view report) {
    constexpr std::string_view used = " All files use ";
    constexpr std::string_view free = " bytes free";
    std::string out;
    for (const auto& line : report_lines(report)) {
        if (line.starts_with(used))
            out += std::string(used) + "# bytes";
        else if (line.ends_with(free) && line.starts_with(" "))
            out += " #" + std::string(free);
        else
            out += line;
        out += "\r\n";
    }
    // A last line without its line end stays without it.
    if (!report.empty() && !report.ends_with("\r\n"))
        out.resize(out.size() - 2);
    return out;
}

} // namespace morvile::testing
