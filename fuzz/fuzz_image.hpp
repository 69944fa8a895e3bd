// The disk image the FAT fuzzers hand to the reader: one memory file per process, rewritten
// for every input, so no input touches the disk and no input pays for a file of its own.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzz {

class MemoryImage {
public:
    MemoryImage() : fd_(::memfd_create("fuzz-image", MFD_CLOEXEC)) {
        if (fd_ < 0)
            std::abort();
    }
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;
    ~MemoryImage() { ::close(fd_); }

    // The path the reader opens, as it would open any host file.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // The file becomes `bytes` followed by a hole up to `total` bytes, so an image far larger
    // than the input costs no memory; `total` below the input's size is the input's size.
    bool write(const std::uint8_t* bytes, std::size_t size, std::size_t total = 0) const {
        // Written over the last input, whose pages are kept; cutting the file to the new input
        // drops the rest, so whatever lies beyond it is a hole.
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(done));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
            return false;
        return total <= size || ::ftruncate(fd_, static_cast<off_t>(total)) == 0;
    }

private:
    int fd_;
};

} // namespace fuzz
