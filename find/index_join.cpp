// Reading an index's records a line at a time, and giving a report's sections with them.
#include "find/index_join.hpp"

#include <cstring>

namespace morvile {
namespace {

constexpr std::size_t index_piece = 1 << 20;
constexpr std::uint8_t directory_attribute = 0x10;
constexpr std::string_view entry_start = "E\t";
constexpr std::string_view escape_start = "\\x";

// The first place in [from, end) of a byte from 80h up (UTF-8) or of an escape "\x", or `end`.
const char* next_other_form(const char* from, const char* end) {
    // Found by its "x", which the lines hold far more seldom than a backslash.
    const std::string_view text(from, static_cast<std::size_t>(end - from));
    std::size_t escape = text.find(escape_start[1]);
    while (escape != std::string_view::npos && (escape == 0 || text[escape - 1] != escape_start[0]))
        escape = text.find(escape_start[1], escape + 1);
    const char* const last = escape == std::string_view::npos ? end : from + escape - 1;
    const char* at = from;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Four words at a time, then the bytes of the block that holds one.
    constexpr std::size_t block = 4 * sizeof(std::uint64_t);
    for (std::uint64_t words[4]; at + block <= last; at += block) {
        std::memcpy(words, at, block);
        if (((words[0] | words[1] | words[2] | words[3]) & highs) != 0)
            break;
    }
    for (; at < last; ++at) {
        if (static_cast<unsigned char>(*at) >= 0x80)
            return at;
    }
    return last;
}

} // namespace

IndexStream::IndexStream(IndexBytes& bytes, const CaselessScan* scan)
    : bytes_(bytes), scan_(scan != nullptr && scan->plain_ascii() ? scan : nullptr),
      piece_(std::make_unique_for_overwrite<char[]>(index_piece)),
      unseen_forms_(scan_ != nullptr && scan_->folded_from_beyond_ascii()) {}

bool IndexStream::next_line(std::string_view& line) {
    if (line_given_) {
        line_.clear();
        line_given_ = false;
    }
    while (true) {
        if (at_ < size_) {
            const char* const begin = piece_.get() + at_;
            const auto rest = size_ - at_;
            const void* found = std::memchr(begin, '\n', rest);
            if (found != nullptr) {
                const auto length =
                    static_cast<std::size_t>(static_cast<const char*>(found) - begin);
                at_ += length + 1;
                if (overlong_ || line_.size() + length > longest_index_line) {
                    overlong_ = false;
                    line_.clear();
                    continue;
                }
                if (!line_.empty()) {
                    line_.append(begin, length);
                    line = line_;
                    line_given_ = true;
                    return true;
                }
                // An entry whose line cannot hold the pattern is no answer's: it is not read.
                // The first line is read whatever it holds: it says whether this is an index.
                if (scan_ != nullptr && !first_ &&
                    std::string_view(begin, length).starts_with(entry_start)) {
                    if (match_ == nullptr || match_ < begin)
                        match_ = scan_->find(begin, piece_.get() + size_);
                    if (match_ >= begin + length) {
                        if (!unseen_forms_)
                            continue;
                        if (other_ == nullptr || other_ < begin)
                            other_ = next_other_form(begin, piece_.get() + size_);
                        if (other_ >= begin + length)
                            continue;
                    }
                }
                line = std::string_view(begin, length);
                return true;
            }
            if (!overlong_ && line_.size() + rest <= longest_index_line) {
                line_.append(begin, rest);
            } else {
                overlong_ = true;
                line_.clear();
            }
            at_ = size_;
        }
        // A last line without its line end is one a run was still writing.
        if (ended_)
            return false;
        size_ = bytes_.read(piece_.get(), index_piece);
        at_ = 0;
        match_ = nullptr;
        other_ = nullptr;
        ended_ = size_ == 0;
    }
}

const IndexRecord* IndexStream::next() {
    std::string_view line;
    while (!refused_ && next_line(line)) {
        std::optional<IndexRecord> record = read_index_record(line);
        if (first_) {
            first_ = false;
            const auto* header = record ? std::get_if<IndexHeader>(&*record) : nullptr;
            refused_ = header == nullptr || header->version != index_version;
            continue;
        }
        if (!record || std::holds_alternative<IndexHeader>(*record))
            continue;
        record_ = std::move(*record);
        return &record_;
    }
    return nullptr;
}

const IndexRecord* IndexedSink::peek() {
    if (!pending_read_) {
        pending_ = index_.next();
        pending_read_ = true;
    }
    return pending_;
}

void IndexedSink::take() {
    pending_read_ = false;
}

void IndexedSink::section_begin(const ReportSection& section) {
    joined_ = false;
    // The index's sections come in the report's order; those before this one that the report
    // no longer has where the index says (a report edited or cut) are passed over.
    while (const IndexRecord* record = peek()) {
        if (const auto* indexed = std::get_if<IndexSection>(record)) {
            if (indexed->report_offset > section.offset)
                break;
            if (indexed->report_offset == section.offset && indexed->disk_number == section.disk) {
                index_section_ = *indexed;
                joined_ = true;
                take();
                break;
            }
        }
        take();
    }
    if (!joined_) {
        sink_.section_begin(section);
        return;
    }
    section_ = section;
    section_.index = &index_section_;
    sink_.section_begin(section_);
}

void IndexedSink::entry(const ReportSection& section, const ReportEntry& entry) {
    // A section the index covers gives the index's entries, the report's among them.
    if (!joined_)
        sink_.entry(section, entry);
}

void IndexedSink::section_end(const ReportSection& section) {
    if (!joined_) {
        sink_.section_end(section);
        return;
    }
    joined_ = false;
    section_ = section;
    section_.index = &index_section_;
    bool whole = false;
    while (const IndexRecord* record = peek()) {
        if (const auto* end = std::get_if<IndexSectionEnd>(record)) {
            whole = end->report_offset == index_section_.report_offset && !end->cut;
            take();
            break;
        }
        const auto* indexed = std::get_if<IndexEntry>(record);
        if (indexed == nullptr)
            break;
        if (!sink_.done())
            give(*indexed);
        take();
    }
    // The index holds what the report left out, unless its walk was cut short.
    if (whole) {
        section_.unwalked = 0;
        section_.full_folders = 0;
    }
    sink_.section_end(section_);
}

void IndexedSink::give(const IndexEntry& indexed) {
    // An entry without a path (a damaged line) is no entry: it would stand for the target.
    if (indexed.dos_path.empty())
        return;
    entry_ = ReportEntry{};
    entry_.full_path = indexed.dos_path;
    const std::size_t slash = indexed.dos_path.rfind('\\');
    entry_.name =
        std::string_view(indexed.dos_path).substr(slash == std::string::npos ? 0 : slash + 1);
    entry_.kind =
        (indexed.attributes & directory_attribute) != 0 ? EntryKind::directory : EntryKind::file;
    entry_.size = indexed.size;
    entry_.index = &indexed;
    long_name_bytes_.clear();
    if (!indexed.long_name.empty())
        text_.encode_lossy(long_name_bytes_, indexed.long_name);
    entry_.long_name_bytes = long_name_bytes_;
    sink_.entry(section_, entry_);
}

} // namespace morvile
