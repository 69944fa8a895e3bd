// A report and the index beside it, joined as morvile-find joins them: a mode byte (bits 0-5:
// the size of the pieces both are read in, 1 to 64 bytes; bit 6: entries are read with a scan
// for "RE"), two bytes of the report's length, the report, then the index. It never crashes; a
// section is given with an index section only where that section names its header's offset and
// disk number, and the header stands there; the entries of a joined section are the index's,
// each named by the end of its path, those of any other section the report's; what is given
// is the same read whole and read in pieces; and read with the scan, the entries that match
// the pattern are the same as without it.

#include "dos/report_layout.hpp"
#include "find/index_join.hpp"
#include "find/query.hpp"
#include "find/report_reader.hpp"
#include "fuzz_check.hpp"
#include "fuzz_screen_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using morvile::ReportEntry;
using morvile::ReportSection;

class Pieces final : public morvile::IndexBytes {
public:
    Pieces(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    std::size_t read(char* into, std::size_t most) override {
        const std::size_t n = std::min({most, piece_, bytes_.size()});
        std::memcpy(into, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return n;
    }

private:
    std::string_view bytes_;
    std::size_t piece_;
};

class Record final : public morvile::ReportSink {
public:
    Record(std::string_view report, const morvile::Matcher& matcher)
        : report_(report), matcher_(matcher) {}

    void section_begin(const ReportSection& section) override {
        FUZZ_CHECK(section.offset >= 0 && static_cast<std::size_t>(section.offset) < report_.size(),
                   "a header offset outside the report");
        const std::string_view header = report_.substr(static_cast<std::size_t>(section.offset));
        FUZZ_CHECK(header.starts_with(morvile::report_layout::header_start),
                   "no header where the section's offset says");
        if (const morvile::IndexSection* index = section.index) {
            FUZZ_CHECK(index->report_offset == section.offset && index->disk_number == section.disk,
                       "a section joined to an index section that names another header");
        }
        text += "S" + std::to_string(section.offset) + (section.index ? "+" : "-") + "\n";
    }

    void entry(const ReportSection& section, const ReportEntry& entry) override {
        path_.clear();
        entry.append_path(path_, section.target);
        FUZZ_CHECK((section.index != nullptr) == (entry.index != nullptr),
                   "an index entry in a section the index does not cover, or the other way");
        if (entry.index != nullptr) {
            FUZZ_CHECK(path_ == entry.index->dos_path, "an index entry with another path");
            const std::size_t slash = path_.rfind('\\');
            FUZZ_CHECK(entry.name == std::string_view(path_).substr(
                                         slash == std::string::npos ? 0 : slash + 1),
                       "an index entry whose name is not the end of its path");
        }
        std::string line = path_ + '|' + std::to_string(entry.size) + '|' +
                           (entry.index ? entry.index->long_name : std::string()) + '\n';
        if (matcher_.matches(section, entry, scratch_))
            matched += line;
        text += line;
    }

    void section_end(const ReportSection& section) override {
        text += "Z" + std::to_string(section.entries) + '|' + std::to_string(section.unwalked) +
                '|' + std::to_string(section.full_folders) + '\n';
        matched += "Z\n";
    }

    std::string text;
    std::string matched;

private:
    std::string_view report_;
    const morvile::Matcher& matcher_;
    std::string path_;
    std::string scratch_;
};

struct Reading {
    std::string text;
    std::string matched;
};

Reading read(std::string_view report, std::string_view index, std::size_t piece,
             const morvile::Matcher& matcher, const morvile::CaselessScan* scan) {
    Record record(report, matcher);
    Pieces bytes(index, piece);
    morvile::IndexStream stream(bytes, scan);
    morvile::IndexedSink joined(record, stream, screen_text());
    morvile::ReportReader reader("fuzz.txt", joined, scan);
    for (std::size_t at = 0; at < report.size(); at += piece)
        reader.feed(report.substr(at, piece));
    reader.finish();
    return {std::move(record.text), std::move(record.matched)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::size_t piece = (data[0] & 0x3F) + 1;
    const bool scanned = (data[0] & 0x40) != 0;
    const std::size_t report_size = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
    const std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::string_view report = input.substr(0, report_size);
    const std::string_view index = input.substr(report_size);

    morvile::Query query;
    query.patterns.emplace_back(std::string("RE"), false);
    const morvile::Matcher matcher(query);
    const std::optional<morvile::CaselessScan> scan = matcher.name_scan();
    FUZZ_CHECK(scan.has_value(), "no scan for a plain pattern");

    const Reading whole =
        read(report, index, std::max(report.size(), index.size()) + 1, matcher, nullptr);
    const Reading cut = read(report, index, piece, matcher, nullptr);
    FUZZ_CHECK(whole.text == cut.text, "another answer read in pieces");
    if (scanned) {
        const Reading found = read(report, index, piece, matcher, &*scan);
        FUZZ_CHECK(found.matched == whole.matched, "another match read with the scan");
    }
    return 0;
}
