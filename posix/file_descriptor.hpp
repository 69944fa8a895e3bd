// The one owner of a POSIX file descriptor, and the read and write calls that hand back their
// error as a result instead of keeping it.
#pragma once

#include "posix/result.hpp"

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
    // Closes now; a close that fails tells its errno.
    Result<void> close() noexcept {
        const int fd = release();
        if (fd < 0)
            return {};
        return Result<void>::of_call(::close(fd));
    }

private:
    int fd_ = -1;
};

// Reads up to `length` bytes at `offset`, going on after short reads and EINTR: the bytes read,
// fewer than `length` at the end of the file. A read that fails part way tells its errno and
// the bytes read before it.
inline Result<std::size_t> read_at(int fd, void* destination, std::size_t length,
                                   std::uint64_t offset) {
    auto* at = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, at + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Result<std::size_t>::failed(errno, done);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// One write of up to `length` bytes, tried again after EINTR: the bytes it took (a regular
// file may take fewer when it fills up), or the errno of its failure, which took nothing.
inline Result<std::size_t> write_some(int fd, const void* source, std::size_t length) {
    while (true) {
        const ssize_t n = ::write(fd, source, length);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return Result<std::size_t>::failed(errno);
    }
}

} // namespace morvile
