// The disk scan, the branch levels and the summary.
#pragma once

#include "dos/directory_search.hpp"
#include "dos/disk_space.hpp"
#include "dos/index_file.hpp"
#include "dos/report_layout.hpp"
#include "tree/listing.hpp"
#include "tree/output_pair.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

using report_layout::deepest_level;
using report_layout::root_level;

// The most entries the index takes of one disk: a walk that reaches it stops there, and the
// section's end says the disk holds more.
inline constexpr std::uint64_t index_entries_at_most = 4'000'000;
// The longest DOS path, in bytes, of a folder that the index's walk goes into; a disk of
// folders nested deeper (only a crafted one has them) is cut there as well.
inline constexpr std::size_t index_path_at_most = 4096;

// Which entries of a folder its listing took, told as a search of every entry meets them: the
// first ones each of the listing's rules admits, as many as it took by that rule.
class ShownEntries {
public:
    // A folder the report does not list.
    ShownEntries() = default;
    ShownEntries(int level, const Listing& listing);
    bool take(const DirEntry& entry);

private:
    bool root_ = false;
    std::size_t mixed_ = 0; // the root's entries of either kind
    std::size_t files_ = 0;
    std::size_t folders_ = 0;
};

// Writes the tree of one disk: the target's own entries and three levels below them, then the
// used and free bytes of its drive. With an index that keeps records, every entry of the
// disk's tree goes to it as well: those of each folder the report lists as it lists them, and
// after the summary those the report does not reach (hidden folders, folders past the 500th
// entry or below the fourth level), so that what the report shows, and every walk guard it
// meets, is the same as without the index.
class TreeWriter {
public:
    // `index_bound`: the most entries the index takes of the disk.
    TreeWriter(OutputPair out, DirectorySearch& search, DiskSpace& space,
               IndexFile* index = nullptr, std::uint64_t index_bound = index_entries_at_most)
        : out_(out), search_(search), space_(space),
          index_(index != nullptr && index->keeps_records() ? index : nullptr),
          index_bound_(index_bound) {
        if (index_ != nullptr)
            search_.want_every_entry();
    }

    // `target` ends with a backslash.
    void scan_disk(std::string_view target);

    // Whether the index's walk stopped at its bound, leaving entries out.
    bool index_cut() const { return index_cut_; }

private:
    // One directory of the walk: the target itself at the root level, listed by the root
    // rule, or one below it at level 2 to 4, listed by the branch rule. `path` ends with a
    // backslash; `prefix` stands before every line of the directory.
    void write_level(int level, std::string_view path, std::string_view prefix);
    void summary(std::string_view target);
    // The index's records of one folder's entries, each marked with whether the report lists
    // it; its subfolders that the report does not walk are kept for `index_the_rest`.
    void index_folder(std::string_view path, ShownEntries shown,
                      std::span<const std::string> report_children,
                      std::vector<std::string>& later);
    void index_the_rest();
    bool take_index_entry(std::string_view path, const SearchRecord& record, bool shown);

    OutputPair out_;
    DirectorySearch& search_;
    DiskSpace& space_;
    IndexFile* index_;
    std::uint64_t index_bound_;
    std::uint64_t indexed_ = 0;
    bool index_full_ = false; // the bound of entries is reached: no more records
    bool index_cut_ = false;
    // The folders the report does not walk, in the order the index comes to them.
    std::vector<std::string> index_later_;
    IndexEntry index_entry_;
};

// The drive number of a target's first character: 1 for "A" or "a" up to 26 for "Z" or "z".
// Only its low 8 bits reach the disk services; an empty target gives 0, which is no drive.
std::uint8_t drive_number_of(std::string_view target);

} // namespace morvile
