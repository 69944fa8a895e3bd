// In-memory fakes of the services, with exact attribute bytes and order.
#pragma once

#include "dos/drive_bay.hpp"
#include "dos/line_keyboard.hpp"
#include "dos/report_file.hpp"
#include "dos/screen.hpp"
#include "dos/volume.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvile::testing {

// A drive held in memory, with exactly the attribute bytes and the directory order a test gives.
class MemoryVolume final : public Volume {
public:
    // `path` is the DOS path below the root, "" for the root, "PROJECTS\REPORTS" below it.
    // Subdirectories get their "." and ".." first, as a disk holds them.
    MemoryVolume& dir(const std::string& path, DirectoryEntries entries);
    MemoryVolume& figures(DiskFigures figures);

    std::shared_ptr<const DirectoryEntries>
    directory(std::span<const std::string_view> path) override;
    DiskFigures figures() override { return figures_; }

    int directory_reads = 0;

private:
    std::map<std::string, std::shared_ptr<const DirectoryEntries>> dirs_;
    DiskFigures figures_;
};

inline DirEntry file(const char* name, std::int64_t size, std::uint8_t attr = attribute::archive) {
    return {ShortName(name), attr, size};
}
inline DirEntry subdir(const char* name, std::uint8_t attr = attribute::directory) {
    return {ShortName(name), attr, 0};
}

// The screen as a list of rows: each row's text and the colour each piece was written in.
class RecordingScreen final : public Screen {
public:
    struct Piece {
        std::uint8_t colour;
        std::string text;
    };
    void clear() override { ++clears; }
    void set_colour(std::uint8_t pc_colour) override { colour = pc_colour; }
    void write(std::string_view cp437) override;
    void line_end() override { rows.emplace_back(); }

    // The text of every row, pieces joined; the last entry is the row the cursor is on.
    std::vector<std::string> texts() const;
    // The colour of the first piece of each finished row (7 for an empty row).
    std::vector<std::uint8_t> row_colours() const;

    int clears = 0;
    std::uint8_t colour = colour::light_grey;
    std::vector<std::vector<Piece>> rows{1};
};

class MemoryReport final : public ReportFile {
public:
    void bind(std::string dos_path) override { bound = std::move(dos_path); }
    void create() override;
    void append() override;
    void write_line(std::string_view cp437) override;
    // Where in `bytes` each section began and ended.
    void begin_section() override { section_starts.push_back(bytes.size()); }
    void end_section() override { section_ends.push_back(bytes.size()); }
    void close() override {
        open = false;
        ++closes;
    }

    std::string bound;
    std::string bytes;
    std::vector<std::size_t> section_starts;
    std::vector<std::size_t> section_ends;
    bool open = false;
    bool exists = false;
    int closes = 0;
};

// Typed lines for the keyboard, each with its line end, handed out in pieces of at most
// `piece` bytes (0: a line at a time), as a slow terminal or a pipe may deliver them.
class ScriptLines final : public LineSource {
public:
    explicit ScriptLines(std::vector<std::string> lines, std::size_t piece = 0)
        : lines_(std::move(lines)), piece_(piece) {}
    std::string_view read_some() override;

private:
    std::vector<std::string> lines_;
    std::size_t piece_;
    std::size_t next_ = 0;
    std::string current_;
    std::size_t at_ = 0;
};

// Drive A: is the memory volume; every other letter is not ready.
class MemoryDriveBay final : public DriveBay {
public:
    explicit MemoryDriveBay(std::shared_ptr<MemoryVolume> volume) : volume_(std::move(volume)) {}
    std::unique_ptr<Disks> open_disks(std::uint16_t disk_number) override;
    int opened = 0;

private:
    std::shared_ptr<MemoryVolume> volume_;
};

// The report bytes of lines given as text: CR LF after each.
std::string crlf_lines(const std::vector<std::string>& lines);

} // namespace morvile::testing
