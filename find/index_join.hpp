// The index beside a report (my-disks.idx) joined to the report's sections: each section of
// the report whose header the index names by its offset and disk number takes its source,
// label and the entries of its whole tree from the index; any other reads as the report has it.
#pragma once

#include "dos/index_format.hpp"
#include "find/caseless_scan.hpp"
#include "find/report_reader.hpp"
#include "find/screen_text.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvile {

// Where an index's bytes come from, a piece at a time.
class IndexBytes {
public:
    virtual ~IndexBytes() = default;
    // Fills up to `most` bytes of `into`; 0 at the end.
    virtual std::size_t read(char* into, std::size_t most) = 0;
};

// The records of an index, one at a time, from its bytes. Only whole lines are records: a last
// line without its line end (one a run was still writing) is passed over, and so is a line
// longer than any record's, unheld, and a line that is no record. An index of another version
// gives nothing.
//
// With a `scan`, an entry's line that does not hold the scan's pattern is passed over unread,
// as the report's reader leaves out such lines: no answer takes an entry whose 8.3 path and
// long name do not hold the one plain pattern.
class IndexStream {
public:
    explicit IndexStream(IndexBytes& bytes, const CaselessScan* scan = nullptr);

    // The next record, valid until the next call; nullptr at the end.
    const IndexRecord* next();

private:
    bool next_line(std::string_view& line);

    IndexBytes& bytes_;
    const CaselessScan* scan_;
    std::unique_ptr<char[]> piece_;
    std::size_t size_ = 0;        // of what `piece_` holds
    std::size_t at_ = 0;          // of the next line in `piece_`
    const char* match_ = nullptr; // the scan's next place in `piece_`
    // Where the scan may not see a match: a byte from 80h up or an escape may fold to it.
    bool unseen_forms_ = false;
    const char* other_ = nullptr; // the next such place in `piece_`
    bool ended_ = false;          // the bytes are all read
    bool first_ = true;           // the header line is still to come
    bool refused_ = false;        // no index, or one of another version
    std::string line_;            // a line begun in an earlier piece
    bool line_given_ = false;     // `line_` was the last line given
    bool overlong_ = false;       // the line begun is longer than any record's
    IndexRecord record_;
};

// The longest index line taken: a host path, a long name and a reason fit many times over.
inline constexpr std::size_t longest_index_line = 1 << 20;

// Between a report's reader and the sink of an answer: a section the index covers is given
// with its index section, and its entries are the index's (every entry of the walked tree,
// with long names, times and attributes, each marked whether the report shows it) in place of
// the report's lines. A section the index does not name, or names with another disk number,
// is given as the report has it, with no source.
class IndexedSink final : public ReportSink {
public:
    // `text` turns long names into the report's code page, so patterns match them too.
    IndexedSink(ReportSink& sink, IndexStream& index, const ScreenText& text)
        : sink_(sink), index_(index), text_(text) {}

    void section_begin(const ReportSection& section) override;
    void entry(const ReportSection& section, const ReportEntry& entry) override;
    void section_end(const ReportSection& section) override;
    bool done() const override { return sink_.done(); }

private:
    // The index's next record, kept until it is taken.
    const IndexRecord* peek();
    void take();
    void give(const IndexEntry& indexed);

    ReportSink& sink_;
    IndexStream& index_;
    const ScreenText& text_;
    const IndexRecord* pending_ = nullptr;
    bool pending_read_ = false;
    bool joined_ = false;
    IndexSection index_section_;
    ReportSection section_; // the report's section with its index section
    ReportEntry entry_;
    std::string long_name_bytes_;
};

} // namespace morvile
