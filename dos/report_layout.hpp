// The report's layout: its glyphs, columns and fixed texts, for the writer and the reader alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvile {

// Tree glyphs as code page 437 bytes.
namespace glyph {
inline constexpr std::string_view branch = "\xC3\xC4";    // "├─"
inline constexpr std::string_view last = "\xC0\xC4";      // "└─"
inline constexpr std::string_view continues = "\xB3\x20"; // "│ " below a "├─"
inline constexpr std::string_view ends = "\x20\x20";      // "  " below a "└─"
inline constexpr std::size_t width = 2;                   // every glyph and prefix piece
} // namespace glyph

namespace report_layout {

// The report's name beside the program; an entry of this DOS name in any case is the report.
inline constexpr std::string_view report_name = "my-disks.txt";

// Level 1 is the target itself; level 4 names its subdirectories without entering them.
inline constexpr int root_level = 1;
inline constexpr int deepest_level = 4;

// The most entries the tree lists of one directory. The readers that stop reading a directory
// once the listing is full take the same figure, so they can never stop short of it.
inline constexpr std::size_t entries_listed_at_most = 500;

inline constexpr std::size_t size_field_width = 7;
inline constexpr std::uint16_t root_name_width = 18;
inline constexpr std::uint16_t deepest_directory_width = 14;
inline constexpr std::string_view deepest_directory_mark = "[DIR]";
inline constexpr std::string_view directory_mark = "\\";

// The name column narrows by two at each level as the prefix grows by two, so the size field
// stands in the same columns at every level.
constexpr std::uint16_t file_name_width(int level) {
    return static_cast<std::uint16_t>(root_name_width - 2 * (level - 1));
}
// Where the size field of every file line starts (0-based), and the length of a file line or a
// deepest directory line whose number fits the field.
inline constexpr std::size_t size_column = glyph::width + root_name_width + 1;
inline constexpr std::size_t aligned_length = size_column + size_field_width;

// "----------disk#12-----------": the number in as few digits as it needs.
inline constexpr std::string_view header_start = "----------disk#";
inline constexpr std::string_view header_end = "-----------";

inline constexpr std::string_view empty_disk = " This disk is empty";

// " All files use 1536 bytes" and " 1456128 bytes free": numbers with no field width.
inline constexpr std::string_view used_start = " All files use ";
inline constexpr std::string_view used_end = " bytes";
inline constexpr std::string_view free_start = " ";
inline constexpr std::string_view free_end = " bytes free";

// The target line: a drive letter as typed and ":\", or a folder's DOS path ending in "\".
inline constexpr std::size_t target_drive_length = 3;

} // namespace report_layout
} // namespace morvile
