// The disk images the fuzzers hand to the readers, as the readers take every disk: through an
// image view. The input itself is an in-memory view; a padded image puts it at the head of a
// larger disk of zeros whose every read is copied into the reader's buffer, as reads of a
// large file are, so both ways a reader gets its bytes are reached.
#pragma once

#include "media/image_view.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace fuzz {

class PaddedImage final : public morvile::ByteSource {
public:
    PaddedImage(std::span<const std::uint8_t> head, std::uint64_t total)
        : head_(head), size_(std::max<std::uint64_t>(total, head.size())) {}

    std::uint64_t size() const override { return size_; }
    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length,
                                       morvile::ReadBuffer& buffer) const override {
        std::uint8_t* const room = buffer.room(length);
        std::size_t copied = 0;
        if (offset < head_.size()) {
            copied = std::min<std::size_t>(length, head_.size() - static_cast<std::size_t>(offset));
            std::memcpy(room, head_.data() + offset, copied);
        }
        std::memset(room + copied, 0, length - copied);
        return {room, length};
    }

private:
    std::span<const std::uint8_t> head_;
    std::uint64_t size_;
};

// `bytes` followed by zeros up to `total` bytes; `bytes` must outlive the view.
inline morvile::ImageView padded_view(std::span<const std::uint8_t> bytes, std::uint64_t total) {
    return morvile::ImageView(std::make_shared<const PaddedImage>(bytes, total));
}

} // namespace fuzz
