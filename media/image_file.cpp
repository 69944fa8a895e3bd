// Reading disk images and block devices.
#include "media/image_file.hpp"

#include <algorithm>
#include <limits>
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

} // namespace

std::optional<ImageFile> ImageFile::open(const std::string& host_path) {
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
    ImageFile image(std::move(fd), static_cast<std::uint64_t>(end));
    if (S_ISBLK(st.st_mode))
        image.sector_bytes_ = device_sector_bytes(image.fd_.get());
    if (image.size_ <= whole_image_limit) {
        const auto size = static_cast<std::size_t>(image.size_);
        const std::size_t got = image.read_at(0, image.content_.room(size), size);
        if (got == size) {
            image.in_memory_ = true;
        } else {
            // A bad sector on a floppy spoils one file, not the drive: read piece by piece.
            image.content_.release();
        }
    }
    return image;
}

std::size_t ImageFile::read_at(std::uint64_t offset, std::uint8_t* destination,
                               std::size_t length) const {
    if (offset > max_offset)
        return 0;
    const std::uint64_t room = max_offset - offset;
    if (length > room)
        length = static_cast<std::size_t>(room);
    // A read that fails part way still gives what it read: the bytes before a bad sector.
    return morvile::read_at(fd_.get(), destination, length, offset).value();
}

std::span<const std::uint8_t> ImageFile::read(std::uint64_t offset, std::size_t length,
                                              ReadBuffer& buffer) const {
    if (offset >= size_)
        return {};
    const std::uint64_t available = size_ - offset;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, available));
    if (in_memory_)
        return std::span<const std::uint8_t>(content_.data(), static_cast<std::size_t>(size_))
            .subspan(static_cast<std::size_t>(offset), wanted);
    std::uint8_t* const room = buffer.room(wanted);
    const std::size_t got = read_at(offset, room, wanted);
    return std::span<const std::uint8_t>(room, got);
}

} // namespace morvile
