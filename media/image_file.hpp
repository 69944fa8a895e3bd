// Disk images and block devices opened for reading, every read clipped to the image.
#pragma once

#include "posix/file_descriptor.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace morvile {

// Room for reads, not cleared before a read fills it: a FAT32 table runs to megabytes, and
// clearing it first would cost as much as reading it.
class ReadBuffer final {
public:
    ReadBuffer() = default;
    ReadBuffer(ReadBuffer&& other) noexcept
        : bytes_(std::move(other.bytes_)), capacity_(std::exchange(other.capacity_, 0)) {}
    ReadBuffer& operator=(ReadBuffer&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    const std::uint8_t* data() const { return bytes_.get(); }
    std::uint8_t* room(std::size_t length) {
        if (length > capacity_) {
            bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(length);
            capacity_ = length;
        }
        return bytes_.get();
    }
    void release() {
        bytes_.reset();
        capacity_ = 0;
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
};

// A disk image or block device opened for reading. Every read is clipped to the image, so a
// BPB or directory that points past the end yields fewer bytes, never a read outside it.
class ImageFile final {
public:
    // nullopt when the file is missing, has no medium, is empty or cannot be read.
    static std::optional<ImageFile> open(const std::string& host_path);

    std::uint64_t size() const { return size_; }
    // The logical sector size a block device reports; 0 for an image file, which does not say.
    std::uint32_t sector_bytes() const { return sector_bytes_; }

    // The bytes of [offset, offset + length) that could be read: fewer at the end of the image
    // or after a read error. The span lives in `buffer` or in the image held in memory, and is
    // valid until the next call with the same buffer.
    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length,
                                       ReadBuffer& buffer) const;

private:
    ImageFile(FileDescriptor fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

    std::size_t read_at(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const;

    FileDescriptor fd_;
    std::uint64_t size_ = 0;
    std::uint32_t sector_bytes_ = 0;
    // A floppy-sized image is read with one call and served from here.
    ReadBuffer content_;
    bool in_memory_ = false;
};

} // namespace morvile
