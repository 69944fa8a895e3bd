// The whole scan of one disk over arbitrary image bytes: the tree writer on the FAT reader
// writes only well-formed lines, the same lines on the screen and in the report, and no more
// of them than the directory entries the image holds can account for.

#include "dos/dos_disks.hpp"
#include "dos/screen.hpp"
#include "dos/search_rules.hpp"
#include "fuzz_check.hpp"
#include "media/disk_probe.hpp"
#include "media/image_view.hpp"
#include "media/iso_volume.hpp"
#include "tree/listing.hpp"
#include "tree/output_pair.hpp"
#include "tree/tree_lines.hpp"
#include "tree/tree_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace attribute = morvile::attribute;
namespace glyph = morvile::glyph;

constexpr std::string_view target = "A:\\";
constexpr std::uint8_t drive_a = 1;
constexpr std::string_view empty_disk = " This disk is empty";
constexpr std::string_view used_head = " All files use ";
constexpr std::string_view used_tail = " bytes";
constexpr std::string_view free_head = " ";
constexpr std::string_view free_tail = " bytes free";
constexpr std::string_view deepest_mark = "[DIR]";

// Every file line and every "[DIR]" line ends in this column; only a size of more than seven
// digits makes a file line longer.
constexpr std::size_t aligned_length = 28;
// The first column of the size field, counted from 0.
constexpr std::size_t size_column = aligned_length - morvile::size_field_width;
constexpr std::size_t name_limit = 12;
constexpr std::size_t slot_bytes = 32;
constexpr std::size_t slot_attribute = 11;
constexpr std::uint8_t free_slot = 0x00;
constexpr std::uint8_t deleted_slot = 0xE5;
// Lines of a scan besides the tree: the target, " This disk is empty" and the two summaries.
constexpr std::size_t fixed_lines = 4;

// The 32-byte slots anywhere in the image that a reader could take for a subdirectory: in use,
// the directory bit set, no label bit, and not "." or "..". Every directory walked below the
// root is named by one of them, and no two walked directories share one, since a directory
// already walked is listed as empty; so they bound the directories a scan walks.
std::size_t directory_slots(const std::uint8_t* image, std::size_t size) {
    std::size_t count = 0;
    for (std::size_t at = 0; size - at >= slot_bytes; at += slot_bytes) {
        const std::uint8_t* slot = image + at;
        const std::uint8_t first = slot[0];
        const std::uint8_t attr = slot[slot_attribute];
        if (first == free_slot || first == deleted_slot)
            continue;
        if ((attr & attribute::directory) == 0 || (attr & attribute::volume_label) != 0)
            continue;
        const std::string_view name(reinterpret_cast<const char*>(slot), slot_attribute);
        if (name == ".          " || name == "..         ")
            continue;
        ++count;
    }
    return count;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number as the writer writes one: an optional minus, no leading zero.
std::optional<std::int64_t> decimal(std::string_view text) {
    std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit))
        return std::nullopt;
    if (digits.size() > 1 && digits.front() == '0')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> between(std::string_view line, std::string_view head,
                                    std::string_view tail) {
    if (!line.starts_with(head) || !line.ends_with(tail) || line.size() < head.size() + tail.size())
        return std::nullopt;
    return decimal(line.substr(head.size(), line.size() - head.size() - tail.size()));
}

bool all_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

enum class LineKind { target, empty_disk, file, directory, summary };

// Reads the report as it is written, a line at a time, and checks its grammar: the target,
// then " This disk is empty" or the tree, then the two summaries. The tree is checked as a
// tree: each line's prefix is its parent's, the glyph "└─" ends every directory that has
// entries and no entry follows it, files come before subdirectories, a subdirectory's lines
// follow its own, and nothing lies below level 4.
class ReportGrammar {
public:
    LineKind line(std::string_view text) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, "a control byte in a line");
        }
        switch (stage_) {
        case Stage::target:
            FUZZ_CHECK(text == target, "the first line is not the target");
            stage_ = Stage::first;
            return LineKind::target;
        case Stage::first:
            if (text == empty_disk) {
                stage_ = Stage::used;
                return LineKind::empty_disk;
            }
            open_.assign(1, Directory{});
            stage_ = Stage::tree;
            return tree_line(text);
        case Stage::tree:
            if (text.starts_with(used_head)) {
                close_to(0);
                return summary_used(text);
            }
            return tree_line(text);
        case Stage::used:
            return summary_used(text);
        case Stage::free:
            free_ = between(text, free_head, free_tail);
            FUZZ_CHECK(free_.has_value(), "a malformed free-bytes line");
            stage_ = Stage::done;
            return LineKind::summary;
        case Stage::done:
            break;
        }
        FUZZ_CHECK(false, "a line after the summary");
        return LineKind::summary;
    }

    // After the scan: the summary was written, with the drive's own figures.
    void finish(std::int64_t disk_size, std::int64_t disk_free) const {
        FUZZ_CHECK(stage_ == Stage::done, "the scan ended before its summary");
        FUZZ_CHECK(*free_ == disk_free, "the free bytes are not the drive's");
        FUZZ_CHECK(*used_ == disk_size - disk_free, "the used bytes are not size minus free");
    }

private:
    enum class Stage { target, first, tree, used, free, done };

    // A directory whose entries are being written.
    struct Directory {
        std::string prefix;
        std::size_t entries = 0;
        bool ended = false;
        bool subdirectories_begun = false;
    };

    LineKind summary_used(std::string_view text) {
        used_ = between(text, used_head, used_tail);
        FUZZ_CHECK(used_.has_value(), "a malformed used-bytes line");
        stage_ = Stage::free;
        return LineKind::summary;
    }

    // Ends the directories below `depth` open ones: each that had entries ended with "└─".
    void close_to(std::size_t depth) {
        while (open_.size() > depth) {
            const Directory& done = open_.back();
            FUZZ_CHECK(done.entries == 0 || done.ended, "a directory without its \"└─\" line");
            open_.pop_back();
        }
    }

    LineKind tree_line(std::string_view text) {
        std::size_t at = 0;
        while (text.substr(at, 2) == glyph::continues || text.substr(at, 2) == glyph::ends)
            at += 2;
        const std::string_view branch = text.substr(at, 2);
        FUZZ_CHECK(branch == glyph::branch || branch == glyph::last, "a tree line without a glyph");
        const std::size_t level = at / 2 + 1;
        FUZZ_CHECK(level <= morvile::deepest_level, "a tree line below level 4");
        FUZZ_CHECK(level <= open_.size(), "a tree line deeper than a directory line above it");
        close_to(level);

        Directory& parent = open_.back();
        FUZZ_CHECK(text.substr(0, at) == parent.prefix, "a prefix that is not its parent's");
        FUZZ_CHECK(!parent.ended, "an entry after the last one of its directory");
        FUZZ_CHECK(++parent.entries <= morvile::listing_capacity, "more than 500 entries");
        const bool last = branch == glyph::last;
        parent.ended = last;

        const std::string_view body = text.substr(at + 2);
        if (level == morvile::deepest_level && text.size() == aligned_length &&
            text.ends_with(deepest_mark)) {
            // The name padded to 14, then "[DIR]"; no level below is searched.
            FUZZ_CHECK(all_blank(body.substr(name_limit, body.size() - name_limit - 5)),
                       "a level-4 directory name longer than 12");
            parent.subdirectories_begun = true;
            return LineKind::directory;
        }
        if (text.size() >= aligned_length) {
            FUZZ_CHECK(!parent.subdirectories_begun, "a file line after a directory line");
            // The name is padded to the size field, with at least one blank after it.
            FUZZ_CHECK(
                all_blank(text.substr(at + 2 + name_limit, size_column - at - 2 - name_limit)),
                "a file name longer than 12 or a size out of its column");
            const std::string_view field = text.substr(size_column);
            const std::size_t first_digit = field.find_first_not_of(' ');
            FUZZ_CHECK(first_digit != std::string_view::npos, "a file line without a size");
            FUZZ_CHECK(text.size() == aligned_length || first_digit == 0,
                       "a long size that is not written whole");
            const auto size = decimal(field.substr(first_digit));
            FUZZ_CHECK(size && *size >= 0 && *size <= 0xFFFFFFFFll, "a size no FAT entry holds");
            return LineKind::file;
        }
        FUZZ_CHECK(level < morvile::deepest_level, "a level-4 directory line without \"[DIR]\"");
        FUZZ_CHECK(body.ends_with('\\') && body.size() - 1 <= name_limit,
                   "a malformed directory line");
        parent.subdirectories_begun = true;
        Directory child;
        child.prefix.assign(text.substr(0, at));
        child.prefix.append(last ? glyph::ends : glyph::continues);
        open_.push_back(std::move(child));
        return LineKind::directory;
    }

    Stage stage_ = Stage::target;
    std::vector<Directory> open_;
    std::optional<std::int64_t> used_;
    std::optional<std::int64_t> free_;
};

// The screen and the report of one scan. Screen rows wait here until the report gets its copy
// of them, so the two are compared line for line without keeping the output, and the count of
// lines is checked as they come, so a scan that would write without end is stopped early.
bool first_run() {
    static bool first = true;
    return std::exchange(first, false);
}

class Sinks final : public morvile::Screen, public morvile::ReportFile {
public:
    explicit Sinks(std::size_t most_lines) : most_lines_(most_lines) {}

    // Screen.
    void clear() override { FUZZ_CHECK(false, "the scan cleared the screen"); }
    void set_colour(std::uint8_t pc_colour) override { colour_ = pc_colour; }
    void write(std::string_view cp437) override {
        if (row_.text.empty())
            row_.colour = colour_;
        FUZZ_CHECK(colour_ == row_.colour, "a row in two colours");
        row_.text.append(cp437);
    }
    void line_end() override {
        FUZZ_CHECK(++screen_lines_ <= most_lines_, "more lines than the image's entries allow");
        waiting_.push_back(std::move(row_));
        row_ = {};
    }

    // Report.
    void bind(std::string) override { FUZZ_CHECK(false, "the scan bound the report"); }
    void create() override { FUZZ_CHECK(false, "the scan created the report"); }
    void append() override { FUZZ_CHECK(false, "the scan opened the report"); }
    void close() override { FUZZ_CHECK(false, "the scan closed the report"); }
    void begin_section() override { FUZZ_CHECK(false, "the scan began a report section"); }
    void end_section() override { FUZZ_CHECK(false, "the scan ended a report section"); }
    void write_line(std::string_view cp437) override {
        if (show_) {
            std::fwrite(cp437.data(), 1, cp437.size(), stdout);
            std::fputs("\r\n", stdout);
            std::fflush(stdout);
        }
        FUZZ_CHECK(++report_lines_ <= most_lines_, "more lines than the image's entries allow");
        const LineKind kind = grammar_.line(cp437);
        if (kind == LineKind::target) {
            FUZZ_CHECK(waiting_.empty() && row_.text.empty(), "the target line on the screen");
            return;
        }
        FUZZ_CHECK(!waiting_.empty(), "a report line before its screen row");
        const Row& row = waiting_.front();
        FUZZ_CHECK(row.text == cp437, "the screen and the report differ");
        const std::uint8_t expected = kind == LineKind::directory ? morvile::colour::light_green
                                                                  : morvile::colour::light_grey;
        FUZZ_CHECK(row.colour == expected, "a line in the wrong colour");
        waiting_.pop_front();
    }

    void finish(std::int64_t disk_size, std::int64_t disk_free) const {
        FUZZ_CHECK(waiting_.empty() && row_.text.empty(), "screen rows without report copies");
        FUZZ_CHECK(colour_ == morvile::colour::light_grey, "the scan left a colour behind");
        grammar_.finish(disk_size, disk_free);
    }

private:
    struct Row {
        std::uint8_t colour = morvile::colour::light_grey;
        std::string text;
    };

    // Replaying one input with FUZZ_SHOW_REPORT=1 prints its report, in code page 437: the
    // first run's only, since libFuzzer runs an input again when it looks for leaks.
    const bool show_ = std::getenv("FUZZ_SHOW_REPORT") != nullptr && first_run();
    std::size_t most_lines_;
    std::size_t screen_lines_ = 0;
    std::size_t report_lines_ = 0;
    std::uint8_t colour_ = morvile::colour::light_grey;
    Row row_;
    std::deque<Row> waiting_;
    ReportGrammar grammar_;
};

// The reader's volume, watched: every directory the scan walks with entries in it counts, but
// for the search of the directory searched just before (the branch rule's second search). A
// directory searched again later in the scan (two entries of one name, of which a path reaches
// only the first) must find nothing, or it counts again.
class WatchedVolume final : public morvile::Volume {
public:
    WatchedVolume(std::unique_ptr<morvile::Volume> volume, std::size_t most_walked)
        : volume_(std::move(volume)), most_walked_(most_walked) {}

    std::shared_ptr<const morvile::DirectoryEntries>
    directory(std::span<const std::string_view> path) override {
        auto entries = volume_->directory(path);
        std::string key;
        for (const auto component : path) {
            key.push_back('\\');
            for (const char c : component)
                key.push_back(morvile::ascii_upper(c));
        }
        const bool again = key == last_key_;
        last_key_ = std::move(key);
        if (again || !entries)
            return entries;
        const bool has_entries =
            std::any_of(entries->begin(), entries->end(), [](const morvile::DirEntry& entry) {
                return !entry.name.is_dot_or_dot_dot();
            });
        if (has_entries)
            FUZZ_CHECK(++walks_ <= most_walked_,
                       "more directories walked than the image has directory entries");
        return entries;
    }

    morvile::DiskFigures figures() override { return volume_->figures(); }

private:
    std::unique_ptr<morvile::Volume> volume_;
    std::size_t most_walked_;
    std::size_t walks_ = 0;
    std::string last_key_ = "none";
};

// Directory entries that point where a valid disk never points: at a directory that another
// entry names already, at the directory that holds them, or at the FAT32 root. Byte-wise
// mutation needs several lucky strokes at once to make one; these make it in one.
namespace slot_field {
constexpr std::size_t cluster_high = 20;
constexpr std::size_t cluster_low = 26;
constexpr std::uint8_t fat32_root_cluster = 2;
} // namespace slot_field

constexpr unsigned slot_mutation_share = 4; // one mutation in this many
constexpr unsigned most_slot_changes = 3;

void point_at(std::uint8_t* slot, const std::uint8_t* directory) {
    for (const std::size_t field : {slot_field::cluster_high, slot_field::cluster_low}) {
        slot[field] = directory[field];
        slot[field + 1] = directory[field + 1];
    }
    slot[slot_attribute] = attribute::directory;
}

std::size_t mutate_slots(std::uint8_t* data, std::size_t size, std::minstd_rand& random) {
    std::vector<std::size_t> in_use;
    std::vector<std::size_t> directories;
    for (std::size_t at = 0; size - at >= slot_bytes; at += slot_bytes) {
        const std::uint8_t first = data[at];
        const std::uint8_t attr = data[at + slot_attribute];
        if (first == free_slot || first == deleted_slot || (attr & attribute::volume_label) != 0)
            continue;
        in_use.push_back(at);
        if ((attr & attribute::directory) != 0)
            directories.push_back(at);
    }
    if (in_use.empty() || directories.empty())
        return 0;
    const unsigned changes = 1 + random() % most_slot_changes;
    for (unsigned i = 0; i < changes; ++i) {
        std::uint8_t* slot = data + in_use[random() % in_use.size()];
        const std::uint8_t* directory = data + directories[random() % directories.size()];
        switch (random() % 3) {
        case 0: // another name for a directory named already, or for its own
            point_at(slot, directory);
            break;
        case 1: // a second entry of the same name and directory
            std::copy(directory, directory + slot_bytes, slot);
            break;
        default: // the FAT32 root
            slot[slot_field::cluster_high] = 0;
            slot[slot_field::cluster_high + 1] = 0;
            slot[slot_field::cluster_low] = slot_field::fat32_root_cluster;
            slot[slot_field::cluster_low + 1] = 0;
            slot[slot_attribute] = attribute::directory;
            break;
        }
    }
    return size;
}

} // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned seed) {
    std::minstd_rand random(seed);
    if (random() % slot_mutation_share == 0) {
        if (const std::size_t mutated = mutate_slots(data, size, random))
            return mutated;
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto image = morvile::ImageView::of_borrowed({data, size});
    // The bound below counts FAT directory slots: a CD is the CD fuzzer's.
    if (morvile::open_iso_image(image, morvile::CodePage()))
        return 0;

    // The root and one directory for each directory slot; each lists at most 500 entries.
    const std::size_t most_walked = 1 + directory_slots(data, size);
    const std::size_t most_lines = fixed_lines + morvile::listing_capacity * most_walked;

    morvile::DosDisks disks([&](char letter) -> std::unique_ptr<morvile::Volume> {
        if (letter != 'A')
            return nullptr;
        auto volume = morvile::volume_of_plain_disk(image);
        if (!volume)
            return nullptr;
        return std::make_unique<WatchedVolume>(std::move(*volume), most_walked);
    });
    Sinks sinks(most_lines);
    morvile::TreeWriter writer(morvile::OutputPair{sinks, sinks}, disks, disks);
    writer.scan_disk(target);
    sinks.finish(disks.disk_size(drive_a), disks.disk_free(drive_a));
    return 0;
}
