// The catalogue as one HTML page: the entries held in compact columns, written as one JSON data
// block beside the page's own style and script.
#include "find/html_page.hpp"

#include "dos/decimal.hpp"

#include <algorithm>

namespace morvile {
namespace {

constexpr std::size_t flush_at = 1 << 16;
constexpr std::size_t base36 = 36;
constexpr char name_end = '\n';
constexpr char list_end = ',';
// File, folder, folder not entered; the same three again for an entry the report does not show.
constexpr int entry_kinds = 3;
constexpr std::size_t first_upper_byte = 0x80;
constexpr std::size_t byte_values = 256;
// The format of the data block, which the page's script reads: a page is one file, so its
// script and its data always come together; the number is there for other readers of it.
constexpr int data_version = 1;

void append_base36(std::string& out, std::int64_t value) {
    if (value < 0) {
        out.push_back('-');
        value = -value;
    }
    char digits[16];
    std::size_t at = sizeof digits;
    auto rest = static_cast<std::uint64_t>(value);
    do {
        const auto digit = static_cast<char>(rest % base36);
        digits[--at] =
            digit < 10 ? static_cast<char>('0' + digit) : static_cast<char>('a' + digit - 10);
        rest /= base36;
    } while (rest != 0);
    out.append(digits + at, sizeof digits - at);
}

void append_decimal(std::string& out, std::int64_t value) {
    out.append(Decimal(value).view());
}

void append_optional(std::string& out, const std::optional<std::int64_t>& value) {
    if (value)
        append_decimal(out, *value);
    else
        out.append("null");
}

// Sends the page a large piece at a time.
class PageOut {
public:
    explicit PageOut(TextOut& out) : out_(out) {}
    ~PageOut() { flush(); }
    PageOut(const PageOut&) = delete;
    PageOut& operator=(const PageOut&) = delete;

    std::string& buffer() { return buffer_; }
    void maybe_flush() {
        if (buffer_.size() >= flush_at)
            flush();
    }
    void flush() {
        if (!buffer_.empty())
            out_.write(buffer_);
        buffer_.clear();
    }
    // A long UTF-8 text as one JSON string, written a piece at a time.
    void json(std::string_view utf8) {
        buffer_.push_back('"');
        while (!utf8.empty()) {
            // Cut only before a byte that starts a character, so no escape is split.
            std::size_t take = std::min(utf8.size(), flush_at);
            while (take < utf8.size() && (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80)
                ++take;
            append_script_json_characters(buffer_, utf8.substr(0, take));
            utf8.remove_prefix(take);
            maybe_flush();
        }
        buffer_.push_back('"');
    }

private:
    TextOut& out_;
    std::string buffer_;
};

} // namespace

void append_script_json_characters(std::string& out, std::string_view utf8) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto escape = [&](unsigned code) {
        out.append("\\u00");
        out.push_back(hex[(code >> 4) & 0xF]);
        out.push_back(hex[code & 0xF]);
    };
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        switch (c) {
        case '"':
            out.append("\\\"");
            continue;
        case '\\':
            out.append("\\\\");
            continue;
        case '\n':
            out.append("\\n");
            continue;
        // An HTML parser ends or bends a script element at "</script" and "<!--"; with these
        // escaped no name can.
        case '<':
        case '>':
        case '&':
            escape(c);
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            escape(c);
            continue;
        }
        // U+2028 and U+2029, E2 80 A8 and E2 80 A9.
        if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xA8) {
            out.append(static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
}

void append_script_json(std::string& out, std::string_view utf8) {
    out.push_back('"');
    append_script_json_characters(out, utf8);
    out.push_back('"');
}

HtmlPage::Section& HtmlPage::current(const ReportSection& section) {
    if (!sections_.empty() && sections_.back().report == section.report &&
        sections_.back().ordinal == section.ordinal)
        return sections_.back();
    Section fresh;
    fresh.disk = section.disk;
    fresh.report = section.report;
    fresh.ordinal = section.ordinal;
    fresh.first = kinds_.size();
    section_index_[std::make_pair(section.report, section.ordinal)] = sections_.size();
    sections_.push_back(std::move(fresh));
    return sections_.back();
}

std::uint32_t HtmlPage::hold(std::optional<std::uint32_t> parent, EntryKind kind, std::int64_t size,
                             std::string_view name, std::size_t number, const IndexEntry* index) {
    const auto id = static_cast<std::uint32_t>(kinds_.size());
    text_.append(names_, name);
    names_.push_back(name_end);
    const bool in_report = index == nullptr || index->in_report;
    kinds_.push_back(
        static_cast<char>('a' + static_cast<int>(kind) + (in_report ? 0 : entry_kinds)));
    if (parent)
        append_base36(parents_, id - *parent);
    parents_.push_back(list_end);
    if (kind == EntryKind::file)
        append_base36(sizes_, size);
    sizes_.push_back(list_end);
    numbers_.push_back(static_cast<std::uint32_t>(number));
    if (index != nullptr && !index->long_name.empty()) {
        append_base36(long_steps_, id - last_long_);
        long_steps_.push_back(list_end);
        last_long_ = id;
        // Clean: a control character would end the name in the list.
        append_clean_utf8(long_names_, index->long_name);
        long_names_.push_back(name_end);
    }
    ++sections_.back().count;
    return id;
}

std::optional<std::uint32_t> HtmlPage::held_folder(const std::string& path) {
    const auto found = folders_.find(path);
    // The target, or a folder whose line the reader did not give: the entry stands at the top.
    if (found == folders_.end())
        return std::nullopt;
    if (found->second.id)
        return found->second.id;
    Folder& folder = found->second;
    folder.id = hold(held_folder(folder.parent), EntryKind::directory, 0, folder.name,
                     folder.number, folder.index ? &*folder.index : nullptr);
    return folder.id;
}

void HtmlPage::entry(const ReportSection& section, const ReportEntry& entry) {
    const std::size_t number = ++given_;
    if (!matcher_.disk_wanted(section.disk))
        return;
    const bool kept = every_entry_ || matcher_.matches(section, entry, path_);
    if (!kept && entry.kind != EntryKind::directory)
        return;
    path_.clear();
    entry.append_path(path_, section.target);
    const std::size_t last = path_.rfind('\\');
    std::string parent = path_.substr(0, last == std::string::npos ? 0 : last + 1);
    std::optional<std::uint32_t> id;
    if (kept) {
        current(section);
        id = hold(held_folder(parent), entry.kind, entry.size, entry.name, number, entry.index);
    }
    if (entry.kind == EntryKind::directory) {
        path_.push_back('\\');
        std::optional<IndexEntry> index;
        if (entry.index != nullptr && !id)
            index = *entry.index;
        // Of several folders of one path only the first is walked; the others are empty.
        folders_.try_emplace(path_, Folder{std::string(entry.name), number, std::move(parent), id,
                                           std::move(index)});
    }
}

void HtmlPage::section_end(const ReportSection& section) {
    folders_.clear();
    if (!matcher_.disk_wanted(section.disk))
        return;
    const bool has_entries = !sections_.empty() && sections_.back().report == section.report &&
                             sections_.back().ordinal == section.ordinal;
    if (!has_entries && !every_entry_)
        return;
    Section& done = current(section);
    done.target.clear();
    text_.append(done.target, section.target);
    done.used = section.used;
    done.free = section.free;
    done.ended = true;
    if (const IndexSection* index = section.index) {
        append_clean_utf8(done.source, index->source);
        append_clean_utf8(done.member, index->member);
        text_.append(done.label, index->label);
        done.kind = disk_kind_name(index->kind);
        append_clean_utf8(done.reason, index->reason);
    }
}

std::optional<std::size_t> HtmlPage::entry_id(std::string_view report, std::size_t ordinal,
                                              std::size_t number) const {
    const auto found = section_index_.find(std::make_pair(report, ordinal));
    if (found == section_index_.end())
        return std::nullopt;
    const Section& section = sections_[found->second];
    const auto first = numbers_.begin() + static_cast<std::ptrdiff_t>(section.first);
    const auto last = first + static_cast<std::ptrdiff_t>(section.count);
    const auto at = std::lower_bound(first, last, number);
    if (at == last || *at != number)
        return std::nullopt;
    return static_cast<std::size_t>(at - numbers_.begin());
}

std::optional<std::size_t> HtmlPage::entry_id(const ReportSection& section,
                                              std::size_t number) const {
    return entry_id(section.report, section.ordinal, number);
}

void HtmlPage::write(TextOut& sink, const std::vector<std::vector<std::size_t>>& duplicates,
                     const CodePage& code_page) const {
    PageOut out(sink);
    std::string& b = out.buffer();
    b.append(html_page_head);
    b.append("<script type=\"application/json\" id=\"catalogue\">{\"version\":");
    append_decimal(b, data_version);

    // The code page's case folding of its upper half, as the matcher folds a name: pairs of a
    // character and its upper case, where the two differ.
    b.append(",\"fold\":[");
    bool first = true;
    std::string lower;
    std::string upper;
    for (std::size_t byte = first_upper_byte; byte < byte_values; ++byte) {
        const auto folded = code_page.upper(static_cast<std::uint8_t>(byte));
        if (folded == byte)
            continue;
        lower.clear();
        upper.clear();
        const char one = static_cast<char>(byte);
        const char other = static_cast<char>(folded);
        text_.append(lower, std::string_view(&one, 1));
        text_.append(upper, std::string_view(&other, 1));
        if (!first)
            b.push_back(',');
        first = false;
        b.push_back('[');
        append_script_json(b, lower);
        b.push_back(',');
        append_script_json(b, upper);
        b.push_back(']');
    }
    // Every character a name of the code page can hold beyond ASCII: a typed character outside
    // them is in no 8.3 name.
    b.append("],\"characters\":");
    std::string characters;
    for (std::size_t byte = first_upper_byte; byte < byte_values; ++byte) {
        const char one = static_cast<char>(byte);
        text_.append(characters, std::string_view(&one, 1));
    }
    append_script_json(b, characters);

    b.append(",\"disks\":[");
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        if (i > 0)
            b.push_back(',');
        b.push_back('[');
        append_decimal(b, s.disk);
        b.push_back(',');
        append_script_json(b, s.target);
        b.push_back(',');
        append_optional(b, s.used);
        b.push_back(',');
        append_optional(b, s.free);
        b.push_back(',');
        append_decimal(b, static_cast<std::int64_t>(s.first));
        b.push_back(',');
        append_decimal(b, static_cast<std::int64_t>(s.count));
        b.push_back(',');
        std::string report;
        append_clean_utf8(report, s.report);
        append_script_json(b, report);
        b.push_back(',');
        append_decimal(b, static_cast<std::int64_t>(s.ordinal));
        for (const std::string* field : {&s.source, &s.member, &s.label, &s.kind, &s.reason}) {
            b.push_back(',');
            append_script_json(b, *field);
        }
        b.push_back(']');
        out.maybe_flush();
    }
    b.append("],\"names\":");
    out.json(names_);
    b.append(",\"kinds\":");
    out.json(kinds_);
    b.append(",\"parents\":");
    out.json(parents_);
    b.append(",\"sizes\":");
    out.json(sizes_);
    b.append(",\"longSteps\":");
    out.json(long_steps_);
    b.append(",\"longNames\":");
    out.json(long_names_);
    b.append(",\"duplicates\":\"");
    for (std::size_t g = 0; g < duplicates.size(); ++g) {
        if (g > 0)
            b.push_back(';');
        for (std::size_t p = 0; p < duplicates[g].size(); ++p) {
            if (p > 0)
                b.push_back(',');
            append_base36(b, static_cast<std::int64_t>(duplicates[g][p]));
        }
        out.maybe_flush();
    }
    b.append("\"}</script>\n<script>");
    b.append(html_page_script);
    b.append("</script>\n</body>\n</html>\n");
}

} // namespace morvile
