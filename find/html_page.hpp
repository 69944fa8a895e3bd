// One self-contained HTML page of a catalogue: its disks and their trees, a search box and the
// duplicates, built from the same reading of the reports as the text answers.
#pragma once

#include "dos/code_page.hpp"
#include "find/answer.hpp"
#include "find/query.hpp"
#include "find/report_reader.hpp"
#include "find/screen_text.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvile {

// Gathers what the page holds, one entry at a time. Without entry filters (`every_entry`) it
// holds every section of the wanted disks whole; with them, the entries the matcher takes and
// the folders above them, so every kept entry still stands in its tree, and only the sections
// that hold one.
class HtmlPage final : public ReportSink {
public:
    HtmlPage(const Matcher& matcher, const ScreenText& text, bool every_entry)
        : matcher_(matcher), text_(text), every_entry_(every_entry) {}

    void section_begin(const ReportSection&) override { given_ = 0; }
    void entry(const ReportSection& section, const ReportEntry& entry) override;
    void section_end(const ReportSection& section) override;

    std::size_t sections() const { return sections_.size(); }

    // The page's number of an entry that a sink saw, by its section and its number in it (1
    // for the first entry given in the section); nullopt for one the page does not hold.
    std::optional<std::size_t> entry_id(const ReportSection& section, std::size_t number) const;
    std::optional<std::size_t> entry_id(std::string_view report, std::size_t ordinal,
                                        std::size_t number) const;

    // The whole page. `duplicates` are groups of the page's entry numbers, largest first;
    // `code_page` gives the search its case folding, as the matcher folds.
    void write(TextOut& out, const std::vector<std::vector<std::size_t>>& duplicates,
               const CodePage& code_page) const;

private:
    struct Section {
        std::uint16_t disk = 0;
        std::string target; // UTF-8
        std::optional<std::int64_t> used;
        std::optional<std::int64_t> free;
        std::string_view report;
        std::size_t ordinal = 0;
        std::size_t first = 0; // the page's number of its first entry
        std::size_t count = 0;
        bool ended = false;
        // From the index, where it names the section (UTF-8; empty for none).
        std::string source;
        std::string member;
        std::string label;
        std::string kind;
        std::string reason;
    };
    // A folder of the section being read, by its path with a backslash at its end (cleared at
    // the section's end): the page
    // holds it once an entry below it is kept (or itself is).
    struct Folder {
        std::string name; // report bytes
        std::size_t number = 0;
        std::string parent; // its folder's path, the target's for one at the top
        std::optional<std::uint32_t> id;
        std::optional<IndexEntry> index; // what the index says of it, kept until it is held
    };

    Section& current(const ReportSection& section);
    // The page's number of the folder of `path`, held first where it is not yet; none for the
    // section's target.
    std::optional<std::uint32_t> held_folder(const std::string& path);
    std::uint32_t hold(std::optional<std::uint32_t> parent, EntryKind kind, std::int64_t size,
                       std::string_view name, std::size_t number, const IndexEntry* index);

    const Matcher& matcher_;
    const ScreenText& text_;
    bool every_entry_;
    std::vector<Section> sections_;
    std::map<std::pair<std::string_view, std::size_t>, std::size_t> section_index_;
    std::unordered_map<std::string, Folder> folders_;
    std::string path_;
    std::size_t given_ = 0; // entries of the section so far

    // One item per entry held, in the order given: its name (UTF-8, each ended by a line end),
    // its kind and whether the report shows it as one letter, how many entries back its folder
    // is (base 36, empty for one at the top, each ended by a comma), its size in base 36 (empty
    // for a folder, each ended by a comma), and its number in its section. The long names only
    // of the entries that have one: how many entries after the last one with a long name (base
    // 36, each ended by a comma), and the name (UTF-8, each ended by a line end).
    std::string names_;
    std::string kinds_;
    std::string parents_;
    std::string sizes_;
    std::vector<std::uint32_t> numbers_;
    std::string long_steps_;
    std::string long_names_;
    std::uint32_t last_long_ = 0;
};

// UTF-8 text as a JSON string that is safe inside an HTML script element: no "</script>", no
// "<!--", no U+2028 or U+2029 (line ends to older JavaScript), no control character raw.
void append_script_json(std::string& out, std::string_view utf8);
// The same without the quotes around it.
void append_script_json_characters(std::string& out, std::string_view utf8);

// The page's parts, kept apart from the data so that a test or a reader can see them whole.
extern const std::string_view html_page_head;
extern const std::string_view html_page_script;

} // namespace morvile
