// DOS paths: drive letters and the components of "A:\DOS\*.*".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace morvile {

inline constexpr int drive_count = 26;

// 0 for A: up to 25 for Z:, either case.
constexpr std::optional<int> drive_index(char letter) {
    if (letter >= 'A' && letter <= 'Z')
        return letter - 'A';
    if (letter >= 'a' && letter <= 'z')
        return letter - 'a';
    return std::nullopt;
}

// A full DOS path, "A:\DOS\*.*": the drive, the directories on the way and the last name.
struct DosPath {
    int drive; // 0 for A:
    std::vector<std::string_view> directories;
    std::string_view name;
};
// nullopt for a path without a drive, or with an empty component: it names nothing.
std::optional<DosPath> parse_dos_path(std::string_view path);

} // namespace morvile
