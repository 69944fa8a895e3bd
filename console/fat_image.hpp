#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvile {

// A disk image or block device opened for reading. Every read is clipped to the image, so a
// BPB or directory that points past the end yields fewer bytes, never a read outside it.
class ImageFile final {
public:
    // nullopt when the file is missing, has no medium, is empty or cannot be read.
    static std::optional<ImageFile> open(const std::string& host_path);

    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&& other) noexcept;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    std::uint64_t size() const { return size_; }

    // The bytes of [offset, offset + length) that could be read: fewer at the end of the image
    // or after a read error. The span lives in `buffer` or in the image held in memory, and is
    // valid until the next call with the same buffer.
    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length,
                                       std::vector<std::uint8_t>& buffer) const;

private:
    ImageFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::size_t read_at(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const;

    int fd_ = -1;
    std::uint64_t size_ = 0;
    // A floppy-sized image is read with one call and served from here.
    std::vector<std::uint8_t> content_;
    bool in_memory_ = false;
};

} // namespace morvile
