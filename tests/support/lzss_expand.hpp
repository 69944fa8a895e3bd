// The whole of an LZSS-Huffman stream at once, for the tests and the fuzzer that hold the
// expander to its bounds; the Teledisk reader takes the stream a record at a time.
#pragma once

#include "media/lzss_huffman.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvile::testing {

// The bytes `compressed` stands for: a 4096-byte window that starts as blanks with its first
// write 60 bytes before its end; each symbol, in an adaptive Huffman code over 314 symbols, is
// a literal byte (0-255) or a match of 3 to 60 bytes (256-313) whose distance is coded as 6
// high bits in a fixed code of 3 to 8 bits followed by 6 plain bits. Decoding ends with the
// input (a symbol cut by it is dropped). nullopt when the output would pass `most_bytes`.
inline std::optional<std::vector<std::uint8_t>>
expand_lzss_huffman(std::span<const std::uint8_t> compressed, std::size_t most_bytes) {
    LzssHuffmanStream stream(compressed, most_bytes);
    std::vector<std::uint8_t> out;
    while (const auto byte = stream.take(1))
        out.push_back((*byte)[0]);
    if (stream.over_bound())
        return std::nullopt;
    return out;
}

} // namespace morvile::testing
