// Playlists and archives of several disks, opened into the places of a letter's stack.
#include "drives/archive.hpp"
#include "drives/disk_image.hpp"
#include "drives/disk_stack.hpp"
#include "drives/image_file.hpp"
#include "drives/same_name.hpp"
#include "posix/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace morvile {
namespace {

// A playlist is a few lines; one longer than this is no playlist.
constexpr std::size_t max_playlist_bytes = 1 << 20;

bool ends_in_any_case(std::string_view path, std::string_view suffix) {
    if (path.size() <= suffix.size())
        return false;
    const auto tail = path.substr(path.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

bool is_playlist_name(std::string_view path) {
    return ends_in_any_case(path, ".m3u") || ends_in_any_case(path, ".m3u8");
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the file begins as a compressed file or an archive does, from its first bytes alone:
// every path of a stack is asked at the start, and a floppy image is not read whole for that.
bool starts_as_container(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return false;
    std::vector<std::uint8_t> head(container_signature_bytes);
    const auto got = read_at(fd.get(), head.data(), head.size(), 0);
    head.resize(got.value());
    return container_of(ImageView::of_memory(std::move(head))) != Container::none;
}

// An archive of several files gives each that is a disk a place of its own; one of a single
// file, or one that cannot be listed, keeps its one place, whose opening tells what it holds.
void add_disk(DiskStack& stack, DiskSource disk) {
    if (disk.host_path.empty() || !disk.refused.empty() || !can_unpack() ||
        !is_regular_file(disk.host_path)) {
        stack.push_back(std::move(disk));
        return;
    }
    if (!starts_as_container(disk.host_path)) {
        stack.push_back(std::move(disk));
        return;
    }
    const auto file = open_image_file(disk.host_path);
    if (!file) {
        stack.push_back(std::move(disk));
        return;
    }
    const auto names = list_files(*file);
    if (!names || names->empty()) {
        stack.push_back(std::move(disk));
        return;
    }
    // One file: it is the disk, or the drive is not ready and its opening says why.
    if (names->size() == 1) {
        stack.push_back({disk.host_path, 0});
        return;
    }
    bool any = false;
    for (std::size_t i = 0; i < names->size(); ++i) {
        if (!holds_disk(*file, i))
            continue;
        stack.push_back({disk.host_path, i, (*names)[i]});
        any = true;
    }
    if (!any)
        stack.push_back(std::move(disk));
}

// The entries of a playlist: one path a line (relative to the playlist's folder), CR LF or
// LF, blank lines and "#" lines skipped, a UTF-8 byte-order mark at the start skipped. An
// entry that is itself a playlist keeps its place as a disk that is not ready.
void add_playlist(DiskStack& stack, const std::string& playlist) {
    const auto file = open_image_file(playlist);
    if (!file || file->size() > max_playlist_bytes) {
        stack.push_back({playlist, std::nullopt, "",
                         file ? "too long for a playlist" : "the playlist cannot be read"});
        return;
    }
    ReadBuffer buffer;
    const auto bytes = file->read(0, static_cast<std::size_t>(file->size()), buffer);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line.starts_with('#'))
            continue;
        const std::string entry = named_file(playlist, std::string(line));
        if (is_playlist_name(entry)) {
            stack.push_back({entry, std::nullopt, "", "a playlist inside a playlist is not read"});
            continue;
        }
        add_disk(stack, {entry});
    }
}

} // namespace

DiskStack DiskStack::with_lists_opened(std::string_view host_paths) {
    const DiskStack listed = from_paths(host_paths);
    DiskStack stack;
    for (const auto& disk : listed.disks_) {
        if (!disk.host_path.empty() && is_playlist_name(disk.host_path))
            add_playlist(stack, disk.host_path);
        else
            add_disk(stack, disk);
    }
    return stack;
}

} // namespace morvile
