// The report's grammar read back: headers, targets, tree lines by their columns, summaries.
#include "find/report_reader.hpp"

#include "dos/report_layout.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace morvile {
namespace {

using namespace report_layout;

constexpr char ctrl_z = '\x1A';
// A line too long for a report stands for itself as one that fits no place of it.
constexpr std::string_view unreadable_line = "\x01";
constexpr std::size_t max_disk_digits = 5;
constexpr std::uint32_t max_disk = std::numeric_limits<std::uint16_t>::max();

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A signed decimal number as the writer writes one: an optional minus and at least one digit,
// nothing else; nullopt where it does not fit 64 bits. Every tree line has one, so the common
// case of up to 18 digits, which cannot overflow, goes without a check per digit.
std::optional<std::int64_t> parse_number(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    constexpr std::size_t safe_digits = std::numeric_limits<std::int64_t>::digits10;
    if (text.size() <= safe_digits) {
        std::int64_t value = 0;
        for (const char c : text) {
            const auto digit = static_cast<unsigned>(c - '0');
            if (digit > 9)
                return std::nullopt;
            value = value * 10 + static_cast<std::int64_t>(digit);
        }
        return negative ? -value : value;
    }
    // Worked on the negative side, which holds the smallest value too.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == lowest)
        return std::nullopt;
    return -value;
}

std::string_view trim_right(std::string_view text) {
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> between(std::string_view line, std::string_view start,
                                    std::string_view end) {
    if (line.size() <= start.size() + end.size() || !line.starts_with(start) ||
        !line.ends_with(end))
        return std::nullopt;
    return parse_number(line.substr(start.size(), line.size() - start.size() - end.size()));
}

} // namespace

std::optional<std::uint16_t> parse_disk_header(std::string_view line) {
    if (line.size() <= header_start.size() + header_end.size() || !line.starts_with(header_start) ||
        !line.ends_with(header_end))
        return std::nullopt;
    const std::string_view digits =
        line.substr(header_start.size(), line.size() - header_start.size() - header_end.size());
    // As the writer writes it: no sign, no leading zero, at most 65535.
    if (digits.size() > max_disk_digits || (digits.size() > 1 && digits.front() == '0'))
        return std::nullopt;
    std::uint32_t number = 0;
    for (const char c : digits) {
        if (!is_digit(c))
            return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number > max_disk)
        return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

bool is_target_line(std::string_view line) {
    // Empty where the catalogue did not know its own folder.
    if (line.empty())
        return true;
    return line.size() >= target_drive_length && is_letter(line[0]) && line[1] == ':' &&
           line[2] == '\\' && line.back() == '\\';
}

std::optional<std::int64_t> parse_used_line(std::string_view line) {
    return between(line, used_start, used_end);
}

std::optional<std::int64_t> parse_free_line(std::string_view line) {
    return between(line, free_start, free_end);
}

namespace {

// Inline in the reader's loop: every line of a catalogue comes here first. Without
// `file_name`, a file's line is checked all the same but its name is left empty, since finding
// where the name's padding begins is the dearest part and an entry the sink is not given needs
// no name.
[[gnu::always_inline]] inline std::optional<TreeLine> read_tree_line(std::string_view line,
                                                                     bool file_name = true) {
    // Read byte by byte from the glyph tables' bytes: every line of a catalogue comes here.
    constexpr auto bar = static_cast<unsigned char>(glyph::continues[0]);
    constexpr auto tee = static_cast<unsigned char>(glyph::branch[0]);
    constexpr auto corner = static_cast<unsigned char>(glyph::last[0]);
    constexpr auto dash = static_cast<unsigned char>(glyph::branch[1]);
    static_assert(glyph::continues[1] == ' ' && glyph::ends == "  " &&
                  glyph::last[1] == glyph::branch[1]);
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(line[at]); };

    TreeLine tree;
    const std::size_t size = line.size();
    std::size_t at = 0;
    int pieces = 0;
    while (at + glyph::width <= size && byte(at + 1) == ' ' &&
           (byte(at) == bar || byte(at) == ' ')) {
        if (pieces == deepest_level - 1)
            return std::nullopt;
        if (byte(at) == ' ')
            tree.pieces = static_cast<std::uint8_t>(tree.pieces | 1u << pieces);
        ++pieces;
        at += glyph::width;
    }
    if (at + glyph::width > size || byte(at + 1) != dash || (byte(at) != tee && byte(at) != corner))
        return std::nullopt;
    tree.level = pieces + 1;
    tree.last = byte(at) == corner;
    const std::size_t name_start = at + glyph::width;
    if (name_start >= size)
        return std::nullopt;
    const char end = line.back();

    if (end == directory_mark.front() && tree.level < deepest_level) {
        tree.kind = EntryKind::directory;
        tree.name = line.substr(name_start, size - name_start - directory_mark.size());
        // A name holds no blank at either end: the writer puts the mark right after it.
        if (tree.name.empty() || tree.name.front() == ' ' || tree.name.back() == ' ')
            return std::nullopt;
        return tree;
    }
    if (end == deepest_directory_mark.back() && tree.level == deepest_level &&
        line.ends_with(deepest_directory_mark)) {
        // The name padded to the mark's column, with at least one blank.
        const std::size_t mark = size - deepest_directory_mark.size();
        if (size != aligned_length || line[mark - 1] != ' ')
            return std::nullopt;
        tree.kind = EntryKind::unwalked;
        tree.name = trim_right(line.substr(name_start, mark - name_start));
        if (tree.name.empty() || tree.name.front() == ' ')
            return std::nullopt;
        return tree;
    }
    // A file: the name padded to the size field with at least one blank, then the size,
    // right-aligned in its field or whole where it is longer.
    const char* const text = line.data();
    if (size < aligned_length || text[size_column - 1] != ' ' || text[name_start] == ' ')
        return std::nullopt;
    tree.kind = EntryKind::file;
    constexpr std::uint64_t blanks = 0x2020202020202020ULL;
    const auto word_at = [text](std::size_t place) {
        std::uint64_t word = 0;
        std::memcpy(&word, text + place, sizeof word);
        return word;
    };
    if (file_name) {
        // The name's padding, eight blanks at a time where there are so many.
        std::size_t name_end = size_column - 1;
        while (name_end >= name_start + sizeof blanks &&
               word_at(name_end - sizeof blanks) == blanks)
            name_end -= sizeof blanks;
        while (text[name_end - 1] == ' ')
            --name_end;
        tree.name = std::string_view(text + name_start, name_end - name_start);
    }
    std::size_t digits = size_column;
    if (size == aligned_length) {
        // The size field's leading blanks; the blank before the field makes it a word, and the
        // field's last byte is never taken as one.
        static_assert(size_field_width + 1 == sizeof blanks);
        if constexpr (std::endian::native == std::endian::little) {
            const std::uint64_t other = word_at(size_column - 1) ^ blanks;
            const auto leading = static_cast<std::size_t>(std::countr_zero(other)) / 8;
            digits = std::min(size_column - 1 + leading, size - 1);
        } else {
            while (digits + 1 < size && text[digits] == ' ')
                ++digits;
        }
    }
    // Sizes of up to 18 digits, nearly all of them, are read here; longer ones with the care
    // that overflow needs.
    const bool negative = text[digits] == '-';
    const std::size_t first = digits + (negative ? 1 : 0);
    if (first == size || size - first > std::numeric_limits<std::int64_t>::digits10) {
        const auto file_size = parse_number(std::string_view(text + digits, size - digits));
        if (!file_size)
            return std::nullopt;
        tree.size = *file_size;
        return tree;
    }
    std::int64_t value = 0;
    for (std::size_t i = first; i < size; ++i) {
        const auto digit = static_cast<unsigned>(text[i] - '0');
        if (digit > 9)
            return std::nullopt;
        value = value * 10 + static_cast<std::int64_t>(digit);
    }
    tree.size = negative ? -value : value;
    return tree;
}

} // namespace

std::optional<TreeLine> parse_tree_line(std::string_view line) {
    return read_tree_line(line);
}

void ReportEntry::append_path(std::string& out, std::string_view target) const {
    if (!full_path.empty()) {
        out.append(full_path);
        return;
    }
    out.append(target);
    for (int i = 0; i + 1 < level; ++i) {
        out.append(directories[static_cast<std::size_t>(i)]);
        out.push_back('\\');
    }
    out.append(name);
}

void ReportReader::skip(std::size_t at_line) {
    if (skipped_.count++ == 0)
        skipped_.first_line = at_line;
}

// Inlined into the loop of `feed`, as the tree line is into it: one call a line at most.
[[gnu::always_inline]] inline void ReportReader::line(std::string_view text, bool wanted) {
    ++line_number_;
    switch (state_) {
    case State::outside:
        outside_line(text);
        return;
    case State::header:
        if (is_target_line(text)) {
            open_section(text);
            return;
        }
        // A header with no target after it starts no section.
        skip(header_line_);
        state_ = State::outside;
        outside_line(text);
        return;
    case State::tree:
        if (tree_line(text, wanted))
            return;
        if (text == empty_disk && section_.entries == 0 && !section_.empty_mark) {
            section_.empty_mark = true;
            closed_ = 1;
            return;
        }
        if (const auto used = parse_used_line(text)) {
            section_.used = used;
            state_ = State::used_read;
            return;
        }
        if (parse_disk_header(text)) {
            // A scan cut short (Ctrl-C) and the next run's header: the section keeps what it has.
            end_section();
            state_ = State::outside;
            outside_line(text);
            return;
        }
        skip(line_number_);
        lost_ = true;
        // A target, or a header run into a cut line: a section began whose header is lost, and
        // what follows belongs to no disk number known.
        if ((!text.empty() && is_target_line(text)) ||
            text.find(header_start) != std::string_view::npos) {
            end_section();
            state_ = State::outside;
        }
        return;
    case State::used_read:
        if (const auto free = parse_free_line(text)) {
            section_.free = free;
            end_section();
            state_ = State::outside;
            return;
        }
        end_section();
        state_ = State::outside;
        outside_line(text);
        return;
    }
}

void ReportReader::outside_line(std::string_view text) {
    if (const auto disk = parse_disk_header(text)) {
        header_line_ = line_number_;
        header_offset_ = line_start_;
        header_disk_ = *disk;
        state_ = State::header;
        return;
    }
    skip(line_number_);
}

void ReportReader::open_section(std::string_view target) {
    section_ = ReportSection{};
    section_.report = report_;
    section_.ordinal = ++sections_;
    section_.line = header_line_;
    section_.offset = header_offset_;
    section_.disk = header_disk_;
    section_.target.assign(target);
    open_levels_ = 0;
    listed_[0] = 0;
    closed_ = 0;
    folders_were_last_ = 0;
    last_level_ = 0;
    lost_ = false;
    state_ = State::tree;
    sink_.section_begin(section_);
}

void ReportReader::end_section() {
    if (state_ == State::tree || state_ == State::used_read)
        sink_.section_end(section_);
}

[[gnu::always_inline]] inline bool ReportReader::tree_line(std::string_view text, bool wanted) {
    const auto tree = read_tree_line(text, wanted);
    if (!tree)
        return false;
    const int level = tree->level;
    const auto parent = static_cast<std::size_t>(level - 1);
    // Its directory must be the folder open at the level above, not yet given its last entry;
    // after a skipped line the walk goes no deeper than it was, since the skipped line may have
    // been a folder of its own; and every prefix piece must say what its folder's line said.
    if ((closed_ >> parent & 1u) != 0 || level - 1 > open_levels_)
        return false;
    if (lost_ && level > last_level_ && level > 1)
        return false;
    const auto above = static_cast<std::uint8_t>((1u << parent) - 1);
    if (((tree->pieces ^ folders_were_last_) & above) != 0)
        return false;

    // The folders below this entry's directory are over; the directory itself is, with its last.
    closed_ = static_cast<std::uint8_t>(closed_ & ((2u << parent) - 1));
    if (tree->last)
        closed_ = static_cast<std::uint8_t>(closed_ | 1u << parent);
    if (tree->kind == EntryKind::directory) {
        folders_[parent] = tree->name;
        entry_.directories[parent] = folders_[parent];
        const auto bit = static_cast<std::uint8_t>(1u << parent);
        folders_were_last_ = static_cast<std::uint8_t>(tree->last ? folders_were_last_ | bit
                                                                  : folders_were_last_ & ~bit);
        open_levels_ = level;
    } else {
        open_levels_ = level - 1;
    }
    last_level_ = level;
    lost_ = false;
    ++section_.entries;
    if (++listed_[parent] == entries_listed_at_most)
        ++section_.full_folders;
    if (tree->kind == EntryKind::directory)
        listed_[parent + 1] = 0;
    else if (tree->kind == EntryKind::unwalked)
        ++section_.unwalked;
    if (!wanted)
        return true;

    entry_.level = level;
    entry_.kind = tree->kind;
    entry_.size = tree->size;
    entry_.name = tree->name;
    sink_.entry(section_, entry_);
    return true;
}

void ReportReader::feed(std::string_view bytes) {
    if (ended_)
        return;
    // Anything after the end mark is not part of the report.
    if (const void* mark = std::memchr(bytes.data(), ctrl_z, bytes.size())) {
        bytes = bytes.substr(
            0, static_cast<std::size_t>(static_cast<const char*>(mark) - bytes.data()));
        ended_ = true;
    }
    const char* const begin = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    const std::int64_t fed = fed_;
    fed_ += static_cast<std::int64_t>(bytes.size());
    const auto offset_of = [&](const char* at) { return fed + (at - begin); };
    // The next place of the scan's pattern in this piece, looked for again once a line is
    // read past it.
    const char* pattern = nullptr;
    while (!bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        if (found == nullptr) {
            if (partial_.empty() && !overlong_)
                partial_start_ = offset_of(bytes.data());
            hold_line_start(bytes);
            return;
        }
        line_start_ = partial_.empty() && !overlong_ ? offset_of(bytes.data()) : partial_start_;
        const char* const line_end = static_cast<const char*>(found);
        const auto length = static_cast<std::size_t>(line_end - bytes.data());
        std::string_view text = bytes.substr(0, length);
        // A line begun in the last piece is always given: the pattern was looked for in pieces.
        bool wanted = true;
        if (scan_ != nullptr && partial_.empty() && !overlong_) {
            if (pattern == nullptr || pattern < bytes.data())
                pattern = scan_->find(bytes.data(), end);
            wanted = pattern < line_end;
        }
        bytes.remove_prefix(length + 1);
        if (overlong_ || partial_.size() + length > longest_report_line) {
            overlong_ = false;
            overlong_bytes_ = 0;
            partial_.clear();
            line(unreadable_line, true);
            continue;
        }
        if (!partial_.empty()) {
            partial_.append(text);
            text = partial_;
        }
        if (text.ends_with('\r'))
            text.remove_suffix(1);
        line(text, wanted);
        partial_.clear();
    }
}

void ReportReader::hold_line_start(std::string_view bytes) {
    if (!overlong_ && partial_.size() + bytes.size() <= longest_report_line) {
        partial_.append(bytes);
        return;
    }
    if (!overlong_) {
        overlong_ = true;
        overlong_bytes_ = partial_.size();
        partial_.clear();
    }
    overlong_bytes_ += bytes.size();
    if (overlong_bytes_ < most_bytes_without_line_end)
        return;
    // No report: what was read stands, and nothing after it is taken.
    stopped_at_line_ = line_number_ + 1;
    finish();
    ended_ = true;
}

void ReportReader::finish() {
    // The writer ends every line: one without its line end was cut short.
    if (!partial_.empty() || overlong_) {
        ++line_number_;
        skip(line_number_);
        partial_.clear();
        overlong_ = false;
        overlong_bytes_ = 0;
    }
    if (state_ == State::header)
        skip(header_line_);
    end_section();
    state_ = State::outside;
}

} // namespace morvile
