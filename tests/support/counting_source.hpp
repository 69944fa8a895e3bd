// A disk's bytes behind a source that counts the reads made of it, so a test bounds a reader's
// work on a damaged disk by its reads instead of by the clock.
#pragma once

#include "media/image_view.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace morvile::testing {

// Reads are copied into the reader's buffer, as those of a file are.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit CountingSource(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

    std::uint64_t size() const override { return bytes_.size(); }
    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length,
                                       ReadBuffer& buffer) const override {
        ++reads_;
        bytes_read_ += length;
        std::uint8_t* room = buffer.room(length);
        std::memcpy(room, bytes_.data() + offset, length);
        return {room, length};
    }

    // The reads made so far, and the bytes they asked for.
    std::size_t reads() const { return reads_; }
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    std::vector<std::uint8_t> bytes_;
    mutable std::size_t reads_ = 0;
    mutable std::uint64_t bytes_read_ = 0;
};

// A view of `bytes` and the source that counts its reads.
struct CountedImage {
    std::shared_ptr<const CountingSource> source;
    ImageView view;
};

template <typename Bytes> CountedImage counted_image(const Bytes& bytes) {
    auto source = std::make_shared<const CountingSource>(bytes);
    return {source, ImageView(source)};
}

} // namespace morvile::testing
