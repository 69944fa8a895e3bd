// The entries of one directory, at most 500, and the rules that fill them.
#pragma once

#include "dos/dir_entry.hpp"
#include "dos/directory_search.hpp"
#include "dos/report_layout.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace morvile {

inline constexpr std::size_t listing_capacity = report_layout::entries_listed_at_most;

// Whether the tree enters an entry as a subdirectory: its attribute is the directory bit and
// nothing else. A directory that also carries the read-only or archive bit is written as a
// file, and below the root not at all; the volumes' own "has the directory bit" is another
// question.
inline bool tree_descends_into(const DirEntry& entry) {
    return entry.attribute == attribute::directory;
}

// The entries of one directory in the order they were admitted, at most 500. Its storage is
// taken in one piece when it is made and never grows.
class Listing {
public:
    Listing();

    std::size_t count() const { return entries_.size(); }
    bool full() const { return entries_.size() == listing_capacity; }
    const DirEntry& operator[](std::size_t i) const { return entries_[i]; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    void add(const DirEntry& entry) { entries_.push_back(entry); }

private:
    std::vector<DirEntry> entries_;
};

// The root rule: one search with the directory attribute, files and subdirectories mixed in
// search order, "." and ".." passed over. `dir` ends with a backslash.
Listing list_root(DirectorySearch& search, std::string_view dir);

// The branch rule: first the plain files, then, in a second search, the entries that are
// exactly directories. The limit counts both passes together.
Listing list_branch(DirectorySearch& search, std::string_view dir);

} // namespace morvile
