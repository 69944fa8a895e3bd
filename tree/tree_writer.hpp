// The disk scan, the branch levels and the summary.
#pragma once

#include "dos/directory_search.hpp"
#include "dos/disk_space.hpp"
#include "tree/output_pair.hpp"

#include <cstdint>
#include <string_view>

namespace morvile {

class Listing;

inline constexpr int deepest_level = 4;

// Writes the tree of one disk: the target's own entries and three levels below them, then the
// used and free bytes of its drive.
class TreeWriter {
public:
    TreeWriter(OutputPair out, DirectorySearch& search, DiskSpace& space)
        : out_(out), search_(search), space_(space) {}

    // `target` ends with a backslash.
    void scan_disk(std::string_view target);
    // One directory below the root, at level 2, 3 or 4.
    void branch_level(int level, std::string_view path, std::string_view prefix);

private:
    // The file lines of one directory, each with its size; lowers `remaining` once a line.
    void file_pass(const Listing& listing, std::string_view prefix, int level,
                   std::uint16_t& remaining);
    void summary(std::string_view target);

    OutputPair out_;
    DirectorySearch& search_;
    DiskSpace& space_;
};

// The drive number of a target's first character: 1 for "A" or "a" up to 26 for "Z" or "z".
// Only its low 8 bits reach the disk services; an empty target gives 0, which is no drive.
std::uint8_t drive_number_of(std::string_view target);

} // namespace morvile
