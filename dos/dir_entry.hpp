// One directory entry as a search delivers it, and the attribute bits.
#pragma once

#include "dos/short_name.hpp"
#include "dos/timestamp.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

namespace attribute {
inline constexpr std::uint8_t read_only = 0x01;
inline constexpr std::uint8_t hidden = 0x02;
inline constexpr std::uint8_t system = 0x04;
inline constexpr std::uint8_t volume_label = 0x08;
inline constexpr std::uint8_t directory = 0x10;
inline constexpr std::uint8_t archive = 0x20;
inline constexpr std::uint8_t long_name = 0x0F;
} // namespace attribute

// One directory entry as a search delivers it.
struct DirEntry {
    ShortName name;
    std::uint8_t attribute = 0;
    std::int64_t size = 0; // 64-bit: host files and FAT32 volumes outgrow 2 GiB
    // The size and the read-only bit are not known yet, and the attribute holds only what the
    // name and the type tell: the volume fills them in (`Volume::complete`) when a search
    // delivers the entry, so an entry never shown costs nothing.
    bool details_later = false;
    // When the entry was last written, as the disk keeps it; the tree never reads it.
    Timestamp modified = {};
};

// The entries of one directory as a volume reads them, and the long names that a disk keeps
// beside the short ones (VFAT, Joliet, Rock Ridge): `long_names` is empty, or holds one name
// an entry, "" for an entry that has none.
class DirectoryEntries : public std::vector<DirEntry> {
public:
    using std::vector<DirEntry>::vector;

    std::string_view long_name(std::size_t index) const {
        return index < long_names.size() ? std::string_view(long_names[index]) : std::string_view{};
    }

    std::vector<std::string> long_names;
};

// What the index keeps of an entry beyond what the report shows.
struct EntryDetails {
    // UTF-8; "" where the entry has no other name than its 8.3 one. It lies in the volume's
    // own record of the directory, and holds while the search that delivered the entry does.
    std::string_view long_name;
    Timestamp modified;
};

} // namespace morvile
