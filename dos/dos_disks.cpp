// Find first, find next and the disk figures over the volumes of one scan.
#include "dos/dos_disks.hpp"

#include "dos/failure.hpp"
#include "dos/search_rules.hpp"
#include "dos/short_name.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace morvile {

namespace {

SearchStatus deliver(SearchRecord& record) {
    SearchState& state = record.state;
    if (!state.directory)
        return code::no_more_files;
    const DirectoryEntries& entries = *state.directory;
    while (state.next < entries.size()) {
        const DirEntry& entry = entries[state.next++];
        if (!search_admits(entry.attribute, state.search_attribute))
            continue;
        if (!fcb_matches(state.pattern, entry.name.view()))
            continue;
        record.entry = entry;
        return search_found;
    }
    state.directory.reset();
    return code::no_more_files;
}

// An empty, "." or ".." component names nothing on a DOS drive.
bool names_a_path(std::span<const std::string_view> directories) {
    return std::none_of(directories.begin(), directories.end(), [](std::string_view component) {
        return component.empty() || component == "." || component == "..";
    });
}

} // namespace

DosDisks::DosDisks(VolumeOpener opener, std::function<void()> before_search)
    : opener_(std::move(opener)), before_search_(std::move(before_search)) {}

Volume* DosDisks::volume(int index) {
    if (!opened_[index]) {
        volumes_[index] = opener_(static_cast<char>('A' + index));
        opened_[index] = true;
    }
    return volumes_[index].get();
}

SearchStatus DosDisks::find_first(std::string_view pattern, std::uint8_t search_attribute,
                                  SearchRecord& record) {
    if (before_search_)
        before_search_();
    record.state = {};
    const auto parsed = parse_dos_path(pattern);
    if (!parsed)
        return code::path_not_found;
    Volume* drive = volume(parsed->drive);
    if (drive == nullptr)
        return code::not_ready;
    if (walked_before(parsed->drive, parsed->directories))
        return code::no_more_files;
    auto directory = drive->directory(parsed->directories);
    if (!directory)
        return code::path_not_found;
    record.state.directory = std::move(directory);
    record.state.search_attribute = search_attribute;
    record.state.pattern = make_fcb_pattern(parsed->name);
    return deliver(record);
}

bool DosDisks::walked_before(int drive, std::span<const std::string_view> directories) {
    if (!names_a_path(directories))
        return false; // names nothing; the volume says so
    const char letter = static_cast<char>('A' + drive);
    // Level 0 is the drive's root, by its letter; level n is the n-th directory of the path.
    const std::size_t depth = directories.size() + 1;
    const auto same_level = [&](std::size_t level) {
        if (level == 0)
            return walk_[0].name.size() == 1 && walk_[0].name[0] == letter;
        return same_dos_name(walk_[level].name, directories[level - 1]);
    };
    std::size_t common = 0;
    while (common < depth && common < walk_.size() && same_level(common))
        ++common;
    // The branch rule's second search of the directory it has just searched; a third search in
    // a row is a sibling of the same name.
    const bool second_search = second_search_due_ && common == depth && walk_.size() == depth;
    second_search_due_ = false;
    if (second_search)
        return false;
    // The directories below the common part have been left for good.
    walk_.resize(common);
    if (common == depth)
        return true; // a directory of the current path, searched again
    for (std::size_t level = common; level < depth; ++level) {
        if (walk_.empty()) {
            if (root_walked_[drive])
                return true;
            root_walked_[drive] = true;
            walk_.push_back({std::string(1, letter), {}});
            continue;
        }
        const std::string_view name = directories[level - 1];
        auto& below = walk_.back().walked;
        const auto met = std::find_if(below.begin(), below.end(), [&](const std::string& walked) {
            return same_dos_name(walked, name);
        });
        if (met != below.end())
            return true;
        below.push_back(to_ascii_upper(name));
        walk_.push_back({below.back(), {}});
    }
    second_search_due_ = true;
    return false;
}

SearchStatus DosDisks::find_next(SearchRecord& record) {
    return deliver(record);
}

DiskFigures DosDisks::figures(std::uint8_t drive) {
    if (drive < 1 || drive > drive_count)
        return {};
    const int index = drive - 1;
    if (!figures_[index]) {
        Volume* disk = volume(index);
        figures_[index] = disk == nullptr ? DiskFigures{} : disk->figures();
    }
    return *figures_[index];
}

std::int64_t DosDisks::disk_size(std::uint8_t drive) {
    return figures(drive).size;
}
std::int64_t DosDisks::disk_free(std::uint8_t drive) {
    return figures(drive).free;
}

} // namespace morvile
