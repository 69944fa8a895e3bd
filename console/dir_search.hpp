#pragma once

#include "dir_entry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace morvile {

// A search pattern in the blank-padded 11-byte form of a directory entry: "*.*" is eleven '?'.
using FcbPattern = std::array<char, 11>;

// The service's own continuation data, copied along with the record and never read by callers.
struct SearchState {
    std::shared_ptr<const DirectoryEntries> directory;
    std::size_t next = 0;
    std::uint8_t search_attribute = 0;
    FcbPattern pattern{};
};

struct SearchRecord {
    DirEntry entry;
    SearchState state;
};

// 0 when `record.entry` holds a delivered entry; any other value means none was delivered.
using SearchStatus = std::uint8_t;
inline constexpr SearchStatus search_found = 0;

// Find first / find next. Patterns are full DOS paths ("A:\DOS\*.*"); entries come in
// directory order, and an entry with the hidden, system or directory bit is delivered only when
// the search attribute has that bit too.
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;
    virtual SearchStatus find_first(std::string_view pattern, std::uint8_t search_attribute,
                                    SearchRecord& record) = 0;
    virtual SearchStatus find_next(SearchRecord& record) = 0;
};

// Disk size and free bytes of a drive by number (1 is A:); -1 when it is missing or not ready.
class DiskSpace {
public:
    virtual ~DiskSpace() = default;
    virtual std::int64_t disk_size(std::uint8_t drive) = 0;
    virtual std::int64_t disk_free(std::uint8_t drive) = 0;
};

// The drives as one disk scan sees them.
class Disks : public DirectorySearch, public DiskSpace {};

// Opens the drives afresh: every scan gets its own `Disks`, so nothing read from a drive is kept
// from one disk number to the next and the user may change the disk in between.
class DriveBay {
public:
    virtual ~DriveBay() = default;
    virtual std::unique_ptr<Disks> open_disks() = 0;
};

// The matching rule of find first / find next.
bool search_admits(std::uint8_t entry_attribute, std::uint8_t search_attribute);
// Parses the last component of a search path ("*.*", "FOO?.B*") into its 11-byte form.
FcbPattern make_fcb_pattern(std::string_view name_pattern);
bool fcb_matches(const FcbPattern& pattern, std::string_view name);

} // namespace morvile
