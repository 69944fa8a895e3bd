// Playlists and archives of several disks, opened into the places of a letter's stack.
#include "drives/archive.hpp"
#include "drives/disk_image.hpp"
#include "drives/disk_stack.hpp"
#include "drives/image_file.hpp"
#include "drives/playlist.hpp"
#include "drives/same_name.hpp"
#include "drives/temporary_bytes.hpp"
#include "posix/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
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

// The images of an archive's disks, unpacked while the archive is listed and kept for their
// scans: in memory up to max_unpacked_in_memory in all, with the file being unpacked, and the
// rest in one temporary file, so memory stays bounded as for a single file however many disks
// the archive holds, and one descriptor serves them all.
class KeptImages {
public:
    explicit KeptImages(std::size_t files) : images_(files) {}

    // What the file unpacked next may hold in memory.
    std::uint64_t memory_left() const { return max_unpacked_in_memory - in_memory_; }

    // Keeps the image of file number `index`, unpacked within `memory_left` or more: as it is
    // when it fits there (and so is held in memory), else copied into the temporary file.
    void keep(std::size_t index, ImageView image) {
        if (image.size() <= memory_left()) {
            in_memory_ += image.size();
            images_[index] = std::move(image);
            return;
        }
        const std::uint64_t at = spilled_.size();
        if (copy_to_spill(image)) {
            in_spill_.push_back({index, at, image.size()});
            images_[index] = ImageView();
            return;
        }
        // No room for it: the disk is still one, and its scan unpacks it again.
        spilled_.cut_to(at);
        images_[index] = ImageView();
        unkept_.push_back(index);
    }

    bool holds(std::size_t index) const { return images_[index].has_value(); }

    // The kept images by file number; each image of the temporary file is a range of it.
    std::vector<std::optional<ImageView>> take() {
        if (!in_spill_.empty()) {
            const auto file = spilled_.finish();
            for (const auto& piece : in_spill_)
                images_[piece.index] =
                    file ? std::optional(file->range(piece.at, piece.size)) : std::nullopt;
        }
        for (const std::size_t index : unkept_)
            images_[index] = std::nullopt;
        return std::move(images_);
    }

private:
    struct Spilled {
        std::size_t index;
        std::uint64_t at;
        std::uint64_t size;
    };

    bool copy_to_spill(const ImageView& image) {
        constexpr std::size_t piece = 256 * 1024;
        ReadBuffer buffer;
        for (std::uint64_t at = 0; at < image.size(); at += piece) {
            const auto bytes = image.read(at, piece, buffer);
            const auto wanted = std::min<std::uint64_t>(piece, image.size() - at);
            if (bytes.size() != wanted || !spilled_.append(bytes.data(), bytes.size()))
                return false;
        }
        return true;
    }

    // A place for every file; a disk's holds its image (an empty view until `take` for one in
    // the temporary file).
    std::vector<std::optional<ImageView>> images_;
    std::uint64_t in_memory_ = 0;
    TemporaryBytes spilled_;
    std::vector<Spilled> in_spill_;
    std::vector<std::size_t> unkept_;
};

// An archive of several files gives each that is a disk a place of its own; one of a single
// file, or one that cannot be listed, keeps its one place, whose opening tells what it holds.
// Each file is unpacked once, in one pass where the archive allows it, and the disks' images
// are kept for their scans; the image of an archive's one disk among other files is kept for
// as long as the archive stays as it was (a scan after it changed opens it afresh).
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
    const auto stamp = stamp_of(disk.host_path);
    const auto file = view_of_host_file(disk.host_path);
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
    KeptImages kept(names->size());
    const auto take = [&](std::size_t index, Decoded<ImageView> bytes) {
        if (index >= names->size())
            return false;
        // Held to what memory is left, a file may need a temporary file where none can be
        // made: it is unpacked again as a file alone is, so it is a disk whenever it would be.
        const bool narrowed = kept.memory_left() < max_unpacked_in_memory;
        if (!bytes && narrowed)
            bytes = unpack_file(*file, index, false);
        if (!bytes)
            return true;
        auto image = member_disk_image(*bytes, kept.memory_left());
        if (!image && narrowed)
            image = member_disk_image(*bytes, max_unpacked_in_memory);
        if (image)
            kept.keep(index, std::move(*image));
        return true;
    };
    const std::size_t handed = unpack_each(
        *file, [&] { return kept.memory_left(); }, take);
    // Past a damaged file, each of the others alone.
    for (std::size_t i = handed; i < names->size(); ++i)
        take(i, unpack_file(*file, i, false, kept.memory_left()));
    std::vector<std::size_t> disks;
    for (std::size_t i = 0; i < names->size(); ++i)
        if (kept.holds(i))
            disks.push_back(i);
    if (disks.empty()) {
        stack.push_back(std::move(disk));
        return;
    }
    auto images = kept.take();
    // A scan takes an image only while the archive is still the file it came from; changed
    // while it was read, the file is opened afresh by every scan.
    const bool unchanged = stamp && stamp_of(disk.host_path) == stamp;
    for (const std::size_t i : disks) {
        DiskSource place{disk.host_path, i, (*names)[i]};
        if (unchanged)
            place.held = DiskSource::HeldImage{std::move(*images[i]), *stamp};
        stack.push_back(std::move(place));
    }
}

// The entries of a playlist (`playlist_entries`), each relative to the playlist's folder. An
// entry that is itself a playlist keeps its place as a disk that is not ready.
void add_playlist(DiskStack& stack, const std::string& playlist) {
    const auto file = view_of_host_file(playlist);
    if (!file || file->size() > max_playlist_bytes) {
        stack.push_back(
            {playlist, std::nullopt, "", file ? "too long for a playlist" : file.reason()});
        return;
    }
    ReadBuffer buffer;
    const auto bytes = file->read(0, static_cast<std::size_t>(file->size()), buffer);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    NamedFiles named(playlist);
    for (const std::string_view line : playlist_entries(text)) {
        // No host file name holds a NUL: opening the entry would open the name cut at the NUL,
        // another file than the playlist names. The message shows the name up to it.
        if (const auto nul = line.find('\0'); nul != std::string_view::npos) {
            stack.push_back({named.path_of(line.substr(0, nul)), std::nullopt, "",
                             "the playlist's entry goes on past a NUL byte after this name, "
                             "and no file name holds one"});
            continue;
        }
        const std::string entry = named.path_of(line);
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
