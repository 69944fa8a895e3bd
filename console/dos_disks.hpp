#pragma once

#include "dir_search.hpp"
#include "volume.hpp"

#include <array>
#include <functional>
#include <memory>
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

// Opens the volume behind a drive letter ('A' to 'Z'); nullptr for a drive that is not ready.
using VolumeOpener = std::function<std::unique_ptr<Volume>(char letter)>;

// Find first, find next and the disk figures over the volumes of one scan. Each volume is
// opened on first use and kept until the scan ends.
class DosDisks final : public Disks {
public:
    // `before_search` runs at the start of every find first; the console checks Ctrl-Break there.
    explicit DosDisks(VolumeOpener opener, std::function<void()> before_search = {});

    SearchStatus find_first(std::string_view pattern, std::uint8_t search_attribute,
                            SearchRecord& record) override;
    SearchStatus find_next(SearchRecord& record) override;
    std::int64_t disk_size(std::uint8_t drive) override;
    std::int64_t disk_free(std::uint8_t drive) override;

private:
    Volume* volume(int index);
    DiskFigures figures(std::uint8_t drive);

    VolumeOpener opener_;
    std::function<void()> before_search_;
    std::array<std::unique_ptr<Volume>, drive_count> volumes_;
    std::array<bool, drive_count> opened_{};
    std::array<std::optional<DiskFigures>, drive_count> figures_;
};

} // namespace morvile
