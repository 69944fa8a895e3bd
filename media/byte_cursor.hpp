// Reading a format's fields one after another from bytes in memory, never past their end, and
// a piece of a view whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/byte_order.hpp"
#include "media/image_view.hpp"

namespace morvile {

// Every read checks the bytes that are left first: a field that would run past the end gives
// nullopt (or an empty span) and leaves the cursor where it was.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t left() const { return bytes_.size() - position_; }
    bool at_end() const { return position_ == bytes_.size(); }

    std::optional<std::uint8_t> u8() {
        if (left() < 1)
            return std::nullopt;
        return bytes_[position_++];
    }
    std::optional<std::uint16_t> le16() {
        if (left() < 2)
            return std::nullopt;
        const auto value = little_u16(bytes_, position_);
        position_ += 2;
        return value;
    }
    // nullopt when fewer than `length` bytes are left.
    std::optional<std::span<const std::uint8_t>> take(std::size_t length) {
        if (left() < length)
            return std::nullopt;
        const auto piece = bytes_.subspan(position_, length);
        position_ += length;
        return piece;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The `length` bytes of `file` from `offset`, copied; nullopt when they do not all lie inside
// it or cannot all be read.
inline std::optional<std::vector<std::uint8_t>>
read_whole(const ImageView& file, std::uint64_t offset, std::size_t length) {
    if (offset > file.size() || length > file.size() - offset)
        return std::nullopt;
    if (length == 0)
        return std::vector<std::uint8_t>{};
    ReadBuffer buffer;
    const auto bytes = file.read(offset, length, buffer);
    if (bytes.size() != length)
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace morvile
