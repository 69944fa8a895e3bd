// The one owner of a POSIX file descriptor, and the read and write calls that hand back their
// error instead of keeping it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace morvile {

// Closes its descriptor once, when it goes or is reset; moves hand the descriptor on.
class FileDescriptor final {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    void reset(int fd = -1) noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes now and gives the errno of a failed close, 0 when it went well.
    int close() noexcept {
        const int fd = release();
        if (fd < 0 || ::close(fd) == 0)
            return 0;
        return errno;
    }

private:
    int fd_ = -1;
};

// What one call did: bytes moved, or the errno of its failure (`error` is 0 on success).
struct IoResult {
    std::size_t bytes = 0;
    int error = 0;
};

// Reads up to `length` bytes at `offset`, going on after short reads and EINTR; stops at the
// end of the file or at the first error, with what was read before it.
inline IoResult read_at(int fd, void* destination, std::size_t length, std::uint64_t offset) {
    IoResult result;
    auto* at = static_cast<unsigned char*>(destination);
    while (result.bytes < length) {
        const ssize_t n = ::pread(fd, at + result.bytes, length - result.bytes,
                                  static_cast<off_t>(offset + result.bytes));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = errno;
            break;
        }
        if (n == 0)
            break;
        result.bytes += static_cast<std::size_t>(n);
    }
    return result;
}

// One write of up to `length` bytes, tried again after EINTR: the bytes it took (a regular
// file may take fewer when it fills up), or the errno of its failure.
inline IoResult write_some(int fd, const void* source, std::size_t length) {
    while (true) {
        const ssize_t n = ::write(fd, source, length);
        if (n >= 0)
            return {static_cast<std::size_t>(n), 0};
        if (errno != EINTR)
            return {0, errno};
    }
}

} // namespace morvile
