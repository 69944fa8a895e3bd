// The disk scan, the branch levels and the summary.
#pragma once

#include "dos/directory_search.hpp"
#include "dos/disk_space.hpp"
#include "dos/report_layout.hpp"
#include "tree/output_pair.hpp"

#include <cstdint>
#include <string_view>

namespace morvile {

using report_layout::deepest_level;
using report_layout::root_level;

// Writes the tree of one disk: the target's own entries and three levels below them, then the
// used and free bytes of its drive.
class TreeWriter {
public:
    TreeWriter(OutputPair out, DirectorySearch& search, DiskSpace& space)
        : out_(out), search_(search), space_(space) {}

    // `target` ends with a backslash.
    void scan_disk(std::string_view target);

private:
    // One directory of the walk: the target itself at the root level, listed by the root
    // rule, or one below it at level 2 to 4, listed by the branch rule. `path` ends with a
    // backslash; `prefix` stands before every line of the directory.
    void write_level(int level, std::string_view path, std::string_view prefix);
    void summary(std::string_view target);

    OutputPair out_;
    DirectorySearch& search_;
    DiskSpace& space_;
};

// The drive number of a target's first character: 1 for "A" or "a" up to 26 for "Z" or "z".
// Only its low 8 bits reach the disk services; an empty target gives 0, which is no drive.
std::uint8_t drive_number_of(std::string_view target);

} // namespace morvile
