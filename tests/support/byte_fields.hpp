// Numbers as disk fixtures store them: the one little-endian writer and reader of the tests,
// and the big-endian half of ISO 9660's both-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvile::testing {

// Writes `value` as `width` little-endian bytes at `at`, growing `bytes` to hold them.
inline void put_le(std::string& bytes, std::size_t at, int width, std::uint64_t value) {
    const auto end = at + static_cast<std::size_t>(width);
    if (bytes.size() < end)
        bytes.resize(end, '\0');
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// The little-endian number of `width` bytes (at most 4) at `at`.
inline std::uint32_t get_le(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// `value` as `width` little-endian bytes, for a patch of a file.
inline std::vector<std::uint8_t> le_bytes(std::uint64_t value, int width) {
    std::string bytes;
    put_le(bytes, 0, width, value);
    return {bytes.begin(), bytes.end()};
}

// Writes `value` as 4 big-endian bytes at `at`, growing `bytes` to hold them.
inline void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
    if (bytes.size() < at + 4)
        bytes.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * (3 - i)) & 0xFF);
}

} // namespace morvile::testing
