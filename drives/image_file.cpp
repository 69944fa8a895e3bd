// Reading disk images and block devices.
#include "drives/image_file.hpp"

#include "posix/file_descriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

namespace morvile {
namespace {

// Up to this size an image is kept in memory as it is read, so that every later read of the
// same bytes is a span: every floppy fits.
constexpr std::uint64_t whole_image_limit = std::uint64_t{8} << 20;
// A kept image is read a piece at a time, where the disk's tree lies (the boot sector, the
// FAT, the directories), not whole: a floppy's tree lies in a few pieces of its 1.44 MB. A page
// a piece, as the kernel copies each read, and the first read takes the pieces of the first
// 20 KiB at once: they hold the boot sector, the FATs and the root of every standard floppy.
constexpr std::size_t piece_bytes = 4 * 1024;
constexpr std::size_t first_read_pieces = 5;

constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

constexpr int largest_sector_bytes = 65536;

// The logical sector size of a block device, by which its partition table counts; 0 where the
// system does not tell.
std::uint32_t device_sector_bytes(int fd) {
#if defined(BLKSSZGET)
    int bytes = 0;
    if (::ioctl(fd, BLKSSZGET, &bytes) == 0 && bytes > 0 && bytes <= largest_sector_bytes)
        return static_cast<std::uint32_t>(bytes);
#else
    (void)fd;
#endif
    return 0;
}

class ImageFile final : public ByteSource {
public:
    ImageFile(FileDescriptor fd, std::uint64_t size, std::uint32_t sector_bytes)
        : fd_(std::move(fd)), size_(size), sector_bytes_(sector_bytes) {}

    // Keeps a small image in memory as its pieces are read, so that every later read of them
    // is a span. The room is taken, not touched: only the pieces read cost pages.
    void cache_pieces_in_memory() {
        if (size_ > whole_image_limit)
            return;
        memory_ = content_.room(static_cast<std::size_t>(size_));
        pieces_.assign(static_cast<std::size_t>((size_ + piece_bytes - 1) / piece_bytes), false);
    }

    std::uint64_t size() const override { return size_; }
    std::uint32_t sector_bytes() const override { return sector_bytes_; }

    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length,
                                       ReadBuffer& buffer) const override {
        if (memory_ != nullptr && load(offset, length))
            return std::span<const std::uint8_t>(memory_ + offset, length);
        // Not kept, or a piece that cannot be read whole: this read alone, as asked, so a bad
        // sector spoils what lies on it and not the bytes before it.
        std::uint8_t* const room = buffer.room(length);
        return std::span<const std::uint8_t>(room, read_at(offset, room, length));
    }

private:
    // Reads the pieces of [offset, offset + length) not read yet, each run of them in one call.
    bool load(std::uint64_t offset, std::size_t length) const {
        const auto first = static_cast<std::size_t>(offset / piece_bytes);
        auto end = static_cast<std::size_t>((offset + length - 1) / piece_bytes) + 1;
        if (first == 0)
            end = std::max(end, std::min(first_read_pieces, pieces_.size()));
        for (std::size_t piece = first; piece < end;) {
            if (pieces_[piece]) {
                ++piece;
                continue;
            }
            std::size_t past = piece;
            while (past < end && !pieces_[past])
                ++past;
            const std::uint64_t from = std::uint64_t{piece} * piece_bytes;
            const std::uint64_t to =
                std::min<std::uint64_t>(std::uint64_t{past} * piece_bytes, size_);
            const auto bytes = static_cast<std::size_t>(to - from);
            if (read_at(from, memory_ + from, bytes) != bytes)
                return false;
            std::fill(pieces_.begin() + static_cast<std::ptrdiff_t>(piece),
                      pieces_.begin() + static_cast<std::ptrdiff_t>(past), true);
            piece = past;
        }
        return true;
    }

    std::size_t read_at(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const {
        if (offset > max_offset)
            return 0;
        const std::uint64_t room = max_offset - offset;
        if (length > room)
            length = static_cast<std::size_t>(room);
        // A read that fails part way still gives what it read: the bytes before a bad sector.
        return morvile::read_at(fd_.get(), destination, length, offset).value();
    }

    FileDescriptor fd_;
    std::uint64_t size_ = 0;
    std::uint32_t sector_bytes_ = 0;
    ReadBuffer content_;
    // The kept image and which of its pieces have been read; reads of a view fill them.
    std::uint8_t* memory_ = nullptr;
    mutable std::vector<bool> pieces_;
};

} // namespace

std::optional<FileStamp> stamp_of(const std::string& host_path) {
    struct stat st {};
    if (::stat(host_path.c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{
        static_cast<std::uint64_t>(st.st_dev),         static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),        static_cast<std::int64_t>(st.st_mtim.tv_sec),
        static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
        static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

namespace {

using OpenedView = Decoded<ImageView>;

OpenedView host_error(int error) {
    return OpenedView::failure(std::strerror(error));
}

std::string not_a_disk(mode_t mode) {
    return std::string(kind_of_file(mode)) + ", not a disk image or block device";
}

} // namespace

std::string_view kind_of_file(mode_t mode) {
    return S_ISDIR(mode)    ? "a folder"
           : S_ISFIFO(mode) ? "a FIFO (named pipe)"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISREG(mode)  ? "a file"
                            : "a file of an unknown kind";
}

OpenedView view_of_host_file(const std::string& host_path) {
    // Non-blocking, so that a FIFO given as a disk cannot hold the open; it is refused below.
    FileDescriptor fd(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        const int error = errno;
        // A socket cannot be opened at all; say what it is rather than "No such device".
        struct stat st {};
        if (error == ENXIO && ::stat(host_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return OpenedView::failure(not_a_disk(st.st_mode));
        return host_error(error);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return host_error(errno);
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return OpenedView::failure(not_a_disk(st.st_mode));
    // A file's size is its length; a block device is measured by seeking to its end.
    const off_t end = S_ISREG(st.st_mode) ? st.st_size : ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0)
        return host_error(errno);
    if (end == 0)
        return OpenedView::failure(S_ISREG(st.st_mode) ? "an empty file"
                                                       : "a device of no bytes (no medium?)");
    const std::uint32_t sector_bytes = S_ISBLK(st.st_mode) ? device_sector_bytes(fd.get()) : 0;
    auto image =
        std::make_shared<ImageFile>(std::move(fd), static_cast<std::uint64_t>(end), sector_bytes);
    image->cache_pieces_in_memory();
    return ImageView(std::move(image));
}

std::optional<ImageView> view_of_file(FileDescriptor fd) {
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end <= 0)
        return std::nullopt;
    return ImageView(
        std::make_shared<ImageFile>(std::move(fd), static_cast<std::uint64_t>(end), 0));
}

} // namespace morvile
