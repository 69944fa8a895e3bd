// The MS-DOS directory-search and disk-space services over any volume.
#pragma once

#include "dos/dos_path.hpp"
#include "dos/drive_bay.hpp"
#include "dos/volume.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

// Opens the volume behind a drive letter ('A' to 'Z'); nullptr for a drive that is not ready.
using VolumeOpener = std::function<std::unique_ptr<Volume>(char letter)>;

// Find first, find next and the disk figures over the volumes of one scan. Each volume is
// opened on first use and kept until the scan ends.
//
// A directory is walked once a scan. A damaged disk can hold several entries of one name, and a
// path reaches only the first of them, so each of k such entries would walk the first one's
// tree again: k of a name on each of four levels write k + k² + k³ + k⁴ lines. A search of the
// directory searched just before (the branch rule's second search) gives its entries once
// more; any other search of a directory searched before in the scan finds nothing, as in an
// empty directory. A scan walks in pre-order, so a directory can be met again only through an
// entry of the same name beside one already walked: only the names walked below each directory
// of the current path are kept, and the memory stays that of one path, not of the disk.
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
    bool walked_before(int drive, std::span<const std::string_view> directories);

    VolumeOpener opener_;
    std::function<void()> before_search_;
    std::array<std::unique_ptr<Volume>, drive_count> volumes_;
    std::array<bool, drive_count> opened_{};
    std::array<std::optional<DiskFigures>, drive_count> figures_;
    // A directory of the current path (the drive's root first, by its letter) and the names of
    // the subdirectories walked below it so far, upper-cased.
    struct WalkLevel {
        std::string name;
        std::vector<std::string> walked;
    };
    std::vector<WalkLevel> walk_;
    std::array<bool, drive_count> root_walked_{};
    // The last search was let through, so a search of the same directory right after it is
    // the branch rule's second one.
    bool second_search_due_ = false;
};

} // namespace morvile
