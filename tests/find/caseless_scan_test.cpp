// The pattern looked for in a whole piece: every place a name match could start is found, at
// any offset and across the word and block edges, by the code page's folding; and a report read
// with the scan gives every matching entry, the same sections and the same skipped lines.
#include "find/caseless_scan.hpp"
#include "find/query.hpp"
#include "find/report_reader.hpp"

#include "dos/report_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvile {
namespace {

// The first place of `folded` in `text` by the code page's upper case, one place at a time.
std::size_t first_place(std::string_view folded, std::string_view text, const CodePage& cp) {
    for (std::size_t at = 0; at + folded.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < folded.size() && cp.upper(static_cast<std::uint8_t>(text[at + i])) ==
                                        static_cast<std::uint8_t>(folded[i]))
            ++i;
        if (i == folded.size())
            return at;
    }
    return text.size();
}

struct ScanCase {
    const char* folded;
    const char* written; // put into blank-filled text at every offset
};

TEST(CaselessScan, FindsTheFirstPlaceAtEveryOffsetAsTheCodePageFolds) {
    const CodePage cp;
    const ScanCase cases[] = {
        {"PHOTO", "photo"},
        {"PHOTO", "PhOtO"},
        {"PHOTO", "ph\x93t\xA2"}, // code page 437 folds ô and ó to O
        {"PHOTO", "phot"},        // cut: found nowhere
        {"P", "p"},
        {"~1", "~1"},
        {"A.B", "a.b"},
        {"X\x9AX", "x\x81x"}, // ü folds to Ü, checked once the X's fit
        {"XOX", "xox"},       // only the X's are compared a word at a time
    };
    for (const ScanCase& c : cases) {
        const auto scan = CaselessScan::make(c.folded, cp);
        ASSERT_TRUE(scan) << c.folded;
        const std::string written = c.written;
        for (std::size_t length = 0; length < 48; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                // Near misses around it: the first letter alone and the pattern cut by one.
                std::string text(length, 'p');
                for (std::size_t i = 1; i < length; i += 3)
                    text[i] = ' ';
                text.replace(at, std::min(written.size(), length - at), written);
                text.resize(length);
                const char* const found = scan->find(text.data(), text.data() + text.size());
                EXPECT_EQ(static_cast<std::size_t>(found - text.data()),
                          first_place(c.folded, text, cp))
                    << c.folded << " in \"" << text << "\"";
            }
        }
    }
}

TEST(CaselessScan, IsNotMadeWhereNoByteCanBeComparedAWordAtATime) {
    const CodePage cp;
    // Five bytes fold to O and more than two to U in code page 437, Ü from ü as well as itself;
    // an empty pattern is no scan.
    EXPECT_FALSE(CaselessScan::make("OU", cp));
    EXPECT_FALSE(CaselessScan::make("\x9A", cp));
    EXPECT_FALSE(CaselessScan::make("", cp));
    EXPECT_TRUE(CaselessScan::make("OUT", cp));
}

// A file's line as the catalogue writes it: the name padded to the size field, the size
// right-aligned in it.
std::string file_line(std::string_view prefix, std::string_view name, std::int64_t size) {
    std::string line(prefix);
    line.append(name);
    const std::string digits = std::to_string(size);
    line.resize(report_layout::aligned_length - digits.size(), ' ');
    return line + digits + "\r\n";
}

class Names final : public ReportSink {
public:
    explicit Names(const NamePattern& pattern) : pattern_(pattern) {}
    void entry(const ReportSection& section, const ReportEntry& entry) override {
        if (!pattern_.matches(entry.name))
            return;
        std::string path;
        entry.append_path(path, section.target);
        text += path + "\n";
    }
    void section_end(const ReportSection& section) override {
        text += "#" + std::to_string(section.disk) + " " + std::to_string(section.entries) + "\n";
    }
    std::string text;

private:
    const NamePattern& pattern_;
};

TEST(CaselessScan, AReportReadWithItGivesTheSameMatchesSectionsAndSkippedLines) {
    const std::string report = "----------disk#1-----------\r\n"
                               "A:\\\r\n"
                               "\xC3\xC4PHOTOS\\\r\n" +
                               file_line("\xB3 \xC3\xC4", "CAT.JPG", 12) +
                               file_line("\xB3 \xC0\xC4", "PHOTO1.JPG", 3) +
                               "\xC3\xC4"
                               "damaged photo line\r\n" +
                               file_line("\xC0\xC4", "MYPHOTO.TXT", 0) +
                               " All files use 15 bytes\r\n"
                               " 1000 bytes free\r\n"
                               "----------disk#2-----------\r\n"
                               "A:\\\r\n" +
                               file_line("\xC0\xC4", "OTHER.TXT", 1);
    const NamePattern pattern(std::string("PHOTO"), false);
    const auto scan = pattern.scan();
    ASSERT_TRUE(scan);
    for (const std::size_t piece :
         {report.size(), std::size_t{1}, std::size_t{7}, std::size_t{40}}) {
        std::string texts[2];
        SkippedLines skipped[2];
        for (int scanned = 0; scanned < 2; ++scanned) {
            Names sink(pattern);
            ReportReader reader("test.txt", sink, scanned != 0 ? &*scan : nullptr);
            for (std::size_t at = 0; at < report.size(); at += piece)
                reader.feed(std::string_view(report).substr(at, piece));
            reader.finish();
            texts[scanned] = sink.text;
            skipped[scanned] = reader.skipped();
        }
        EXPECT_EQ(texts[1], texts[0]) << piece;
        EXPECT_EQ(texts[0], "A:\\PHOTOS\nA:\\PHOTOS\\PHOTO1.JPG\nA:\\MYPHOTO.TXT\n#1 4\n#2 1\n");
        EXPECT_EQ(skipped[1].count, skipped[0].count);
        EXPECT_EQ(skipped[1].first_line, skipped[0].first_line);
        EXPECT_EQ(skipped[0].count, 1u);
    }
}

} // namespace
} // namespace morvile
