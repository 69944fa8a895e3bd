// In-memory fakes of the services.
#include "tests/support/fakes.hpp"

#include "dos/dos_disks.hpp"
#include "dos/failure.hpp"

#include <algorithm>

namespace morvile::testing {
namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Hands the shared volume to one scan without giving it away.
class BorrowedVolume final : public Volume {
public:
    explicit BorrowedVolume(MemoryVolume& volume) : volume_(volume) {}
    std::shared_ptr<const DirectoryEntries>
    directory(std::span<const std::string_view> path) override {
        return volume_.directory(path);
    }
    DiskFigures figures() override { return volume_.figures(); }

private:
    MemoryVolume& volume_;
};

} // namespace

MemoryVolume& MemoryVolume::dir(const std::string& path, DirectoryEntries entries) {
    if (!path.empty()) {
        entries.insert(entries.begin(), {subdir("."), subdir("..")});
    }
    dirs_[upper(path)] = std::make_shared<const DirectoryEntries>(std::move(entries));
    return *this;
}

MemoryVolume& MemoryVolume::figures(DiskFigures figures) {
    figures_ = figures;
    return *this;
}

std::shared_ptr<const DirectoryEntries>
MemoryVolume::directory(std::span<const std::string_view> path) {
    ++directory_reads;
    std::string key;
    for (auto component : path) {
        if (!key.empty())
            key += '\\';
        key += upper(component);
    }
    const auto hit = dirs_.find(key);
    return hit == dirs_.end() ? nullptr : hit->second;
}

void RecordingScreen::write(std::string_view cp437) {
    rows.back().push_back({colour, std::string(cp437)});
}

std::vector<std::string> RecordingScreen::texts() const {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        std::string text;
        for (const auto& piece : row)
            text += piece.text;
        out.push_back(text);
    }
    return out;
}

std::vector<std::uint8_t> RecordingScreen::row_colours() const {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        out.push_back(rows[i].empty() ? colour::light_grey : rows[i].front().colour);
    return out;
}

void MemoryReport::create() {
    bytes.clear();
    exists = true;
    open = true;
}

void MemoryReport::append() {
    if (!exists)
        fail(code::file_not_found, place::report_append);
    open = true;
}

void MemoryReport::write_line(std::string_view cp437) {
    if (!open)
        fail(code::file_not_open, place::report_write);
    bytes.append(cp437);
    bytes.append("\r\n");
}

std::string_view ScriptLines::read_some() {
    if (at_ == current_.size()) {
        if (next_ == lines_.size())
            return {};
        current_ = lines_[next_++] + "\n";
        at_ = 0;
    }
    const std::size_t left = current_.size() - at_;
    const std::size_t length = piece_ == 0 ? left : std::min(piece_, left);
    const std::string_view out = std::string_view(current_).substr(at_, length);
    at_ += length;
    return out;
}

std::unique_ptr<Disks> MemoryDriveBay::open_disks(std::uint16_t) {
    ++opened;
    return std::make_unique<DosDisks>([this](char letter) -> std::unique_ptr<Volume> {
        if (letter != 'A')
            return nullptr;
        return std::make_unique<BorrowedVolume>(*volume_);
    });
}

std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\r\n";
    return out;
}

} // namespace morvile::testing
