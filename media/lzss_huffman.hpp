// The LZSS compression with adaptive Huffman codes of Teledisk's "advanced compression".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace morvile {

// The bytes `compressed` stands for: a 4096-byte window that starts as blanks with its first
// write 60 bytes before its end; each symbol, in an adaptive Huffman code over 314 symbols, is
// a literal byte (0-255) or a match of 3 to 60 bytes (256-313) whose distance is coded as 6
// high bits in a fixed code of 3 to 8 bits followed by 6 plain bits. Decoding ends with the
// input (a symbol cut by it is dropped).
//
// The expanded bytes are made only as far as they are read: a damaged file fails at its first
// bad record without the rest being expanded. `take` gives the next `length` bytes, valid until the
// next call; nullopt when the stream ends first or would pass `most_bytes`, so a bomb of
// matches cannot take more than that.
class LzssHuffmanStream {
public:
    LzssHuffmanStream(std::span<const std::uint8_t> compressed, std::size_t most_bytes);
    ~LzssHuffmanStream();
    LzssHuffmanStream(const LzssHuffmanStream&) = delete;
    LzssHuffmanStream& operator=(const LzssHuffmanStream&) = delete;

    std::optional<std::span<const std::uint8_t>> take(std::size_t length);
    // True once the stream would pass its bound.
    bool over_bound() const { return over_bound_; }
    // Bytes given by `take` so far.
    std::size_t position() const { return position_; }

private:
    struct Decoder;
    // Expands until `out_` holds `length` bytes past the position; false when it cannot.
    bool fill(std::size_t length);

    std::unique_ptr<Decoder> decoder_;
    std::vector<std::uint8_t> out_;
    std::size_t position_ = 0;
    std::size_t most_bytes_;
    bool over_bound_ = false;
};

} // namespace morvile
