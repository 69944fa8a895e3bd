// Reading disk images and block devices.
#include "drives/image_file.hpp"

#include "posix/file_descriptor.hpp"

#include <limits>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

namespace morvile {
namespace {

// Up to this size the whole image costs less than the reads it saves: every floppy fits.
constexpr std::uint64_t whole_image_limit = std::uint64_t{8} << 20;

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

    // Reads the whole image into memory when it is small, so that every later read is a span.
    void take_into_memory() {
        if (size_ > whole_image_limit)
            return;
        const auto size = static_cast<std::size_t>(size_);
        if (read_at(0, content_.room(size), size) == size) {
            in_memory_ = true;
            return;
        }
        // A bad sector on a floppy spoils one file, not the drive: read piece by piece.
        content_.release();
    }

    std::uint64_t size() const override { return size_; }
    std::uint32_t sector_bytes() const override { return sector_bytes_; }

    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length,
                                       ReadBuffer& buffer) const override {
        if (in_memory_)
            return std::span<const std::uint8_t>(content_.data(), static_cast<std::size_t>(size_))
                .subspan(static_cast<std::size_t>(offset), length);
        std::uint8_t* const room = buffer.room(length);
        return std::span<const std::uint8_t>(room, read_at(offset, room, length));
    }

private:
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
    bool in_memory_ = false;
};

} // namespace

std::optional<ImageView> open_image_file(const std::string& host_path) {
    // Non-blocking, so that a FIFO given as a disk cannot hold the open; it is refused below.
    FileDescriptor fd(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return std::nullopt;
    // Seeking to the end measures a block device as well as a file.
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end <= 0)
        return std::nullopt;
    const std::uint32_t sector_bytes = S_ISBLK(st.st_mode) ? device_sector_bytes(fd.get()) : 0;
    auto image =
        std::make_shared<ImageFile>(std::move(fd), static_cast<std::uint64_t>(end), sector_bytes);
    image->take_into_memory();
    return ImageView(std::move(image));
}

} // namespace morvile
