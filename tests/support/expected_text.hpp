// The texts a test expects of the program: tree lines, disk sections, screen forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvile::testing {

// The tree glyphs as the report holds them, in code page 437.
namespace glyph {
inline const std::string branch = "\xC3\xC4"; // an entry with more after it
inline const std::string last = "\xC0\xC4";   // the last entry of its directory
inline const std::string bar = "\xB3 ";       // the prefix below an entry with more after it
inline const std::string space = "  ";        // the prefix below a last entry
} // namespace glyph

inline const std::string crlf = "\r\n";

// Where the columns of a tree line end: file lines give their size after the name column,
// directory lines of the fourth level their "[DIR]" mark after the mark column.
inline constexpr std::size_t name_column_end = 21;
inline constexpr std::size_t mark_column_end = 23;
inline constexpr std::size_t size_field_width = 7;

// Figures of a disk as a tool other than the program measures them (statvfs, fsck.fat, mdir);
// -1 where there is no disk.
struct MeasuredFigures {
    std::int64_t size = -1;
    std::int64_t free = -1;
};

// A size right-aligned in its 7 columns.
std::string size_field(std::int64_t size);

// The text behind the glyph of a file line: the name, blanks to `width` + 1, the size field.
std::string file_text(std::string_view name, std::size_t width, std::int64_t size);

// A whole file line: `lead` (prefix and glyph), the name padded to the name column, the size.
std::string file_line(std::string_view lead, std::string_view name, std::int64_t size);

// A directory line of the first three levels: `lead`, the name, a backslash.
std::string dir_line(std::string_view lead, std::string_view name);

// A directory line of the fourth level, which is not entered: the name and "[DIR]".
std::string deep_dir_line(std::string_view lead, std::string_view name);

// "----------disk#N-----------", without its line end; `number` as typed.
std::string disk_header(std::string_view number);
std::string disk_header(int number);

// The two summary lines, each with its CR LF.
std::string summary_lines(std::int64_t used, std::int64_t free);

// A report section: header, target line, the tree lines (or " This disk is empty"), summary.
std::string report_section(int number, std::string_view target,
                           const std::vector<std::string>& tree, const MeasuredFigures& figures);

// The section of drive `letter` as `morvile LETTER` writes it: the target line "LETTER:\".
std::string drive_section(int number, const std::vector<std::string>& tree,
                          const MeasuredFigures& figures, char letter = 'A');

// The report section of a drive that is not ready.
std::string not_ready_section(int number, std::string_view target);

// One entry of a directory as a tool other than the program lists it (mdir, isoinfo): its DOS
// name, and its size or -1 for a directory.
struct ListedEntry {
    std::string name;
    std::int64_t size = -1;
};
// Every directory of a disk by its path of DOS names ("/", "/DOS", "/DOS/BIN"), its entries in
// disk order, "." and ".." left out.
using ListedTree = std::map<std::string, std::vector<ListedEntry>>;

// The tree lines the program writes for `tree`: files first, then directories, each group in
// disk order, four levels deep.
std::vector<std::string> expected_tree(const ListedTree& tree);

// The screen form of report text: the code page 437 tree glyphs as UTF-8, CR LF as "\n".
std::string screen_text(std::string_view report_text);

// The report cut into lines without their CR LF; a last line without CR LF comes last whole,
// so a caller can tell it from a whole one.
std::vector<std::string> report_lines(std::string_view report);

// The report with the numbers of its two summary lines blanked out: they are the free space
// of a host file system that other tests write to at the same time.
std::string without_disk_figures(std::string_view report);

} // namespace morvile::testing
