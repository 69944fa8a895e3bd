/*
 * Answers directory searches and disk figures by drive, over volumes obtained through an opener
 * passed in by the creator. A find first splits the path, gets the drive's volume and directory,
 * and stores that listing, the pattern and the attribute in the caller's record. A find next goes
 * on from the record alone, so searches with separate records can be interleaved. Volumes and
 * figures are cached by drive index.
 */
#include "dos_disks.hpp"

#include "failure.hpp"

#include <optional>
#include <vector>

namespace morvile {

// The returned views point into `path`, so its characters must outlive the result. "A:\DOS\*.*"
// gives drive 0, directories {DOS} and name "*.*"; a path that ends in a backslash gives an empty
// name.
std::optional<DosPath> parse_dos_path(std::string_view path) {
    if (path.size() < 2 || path[1] != ':')
        return std::nullopt;
    const auto drive = drive_index(path[0]);
    if (!drive)
        return std::nullopt;
    std::string_view rest = path.substr(2);
    if (!rest.empty() && rest.front() == '\\')
        rest.remove_prefix(1);
    DosPath parsed{*drive, {}, {}};
    while (true) {
        const auto slash = rest.find('\\');
        if (slash == std::string_view::npos)
            break;
        if (slash == 0)
            return std::nullopt;
        parsed.directories.push_back(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
    }
    parsed.name = rest;
    return parsed;
}

namespace {

SearchStatus deliver(SearchRecord& record) {
    SearchState& state = record.state;
    if (!state.directory)
        return code::no_more_files;
    const DirectoryEntries& entries = *state.directory;
    while (state.next < entries.size()) {
        // The position moves on before the tests, so neither a skipped nor a delivered entry is
        // looked at again by the next call.
        const DirEntry& entry = entries[state.next++];
        if (!search_admits(entry.attribute, state.search_attribute))
            continue;
        if (!fcb_matches(state.pattern, entry.name.view()))
            continue;
        record.entry = entry;
        return search_found;
    }
    // Releases the record's share of the listing; a further find next then stops at the null check
    // above.
    state.directory.reset();
    return code::no_more_files;
}

} // namespace

DosDisks::DosDisks(VolumeOpener opener, std::function<void()> before_search)
    : opener_(std::move(opener)), before_search_(std::move(before_search)) {}

Volume* DosDisks::volume(int index) {
    // The flag, not the pointer, tells whether the opener has run: a null volume is remembered
    // too, so a drive that was not ready is not tried again by this object.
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
    // Cleared before the early returns, so that a find next after a failed find first has no
    // directory and reports no more files.
    record.state = {};
    const auto parsed = parse_dos_path(pattern);
    if (!parsed)
        return code::path_not_found;
    Volume* drive = volume(parsed->drive);
    if (drive == nullptr)
        return code::not_ready;
    auto directory = drive->directory(parsed->directories);
    if (!directory)
        return code::path_not_found;
    record.state.directory = std::move(directory);
    record.state.search_attribute = search_attribute;
    record.state.pattern = make_fcb_pattern(parsed->name);
    return deliver(record);
}

SearchStatus DosDisks::find_next(SearchRecord& record) {
    return deliver(record);
}

DiskFigures DosDisks::figures(std::uint8_t drive) {
    if (drive < 1 || drive > drive_count)
        return {};
    // Drives count from 1 here: 1 becomes index 0 and 26 becomes 25, while the check above keeps 0
    // and 27 out of the arrays.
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
