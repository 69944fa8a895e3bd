// Reading CHD bit streams and their canonical Huffman codes.
#include "media/chd_huffman.hpp"

#include <array>

namespace morvile {

std::uint32_t ChdBits::peek(int count) const {
    std::uint32_t value = 0;
    std::uint64_t at = position_;
    for (int i = 0; i < count; ++i, ++at) {
        const std::uint64_t byte = at / 8;
        const int bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - at % 8)) & 1 : 0;
        value = value << 1 | static_cast<std::uint32_t>(bit);
    }
    return value;
}

bool ChdHuffman::read_lengths_rle(ChdBits& bits) {
    const int width = max_bits_ >= 16 ? 5 : 4;
    std::size_t code = 0;
    while (code < lengths_.size()) {
        const auto length = bits.read(width);
        if (length != 1) {
            lengths_[code++] = static_cast<std::uint8_t>(length);
            continue;
        }
        const auto repeated = bits.read(width);
        if (repeated == 1) {
            lengths_[code++] = 1;
            continue;
        }
        const auto count = bits.read(width) + 3;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (code == lengths_.size())
                return false;
            lengths_[code++] = static_cast<std::uint8_t>(repeated);
        }
    }
    return !bits.overflowed() && build();
}

bool ChdHuffman::read_lengths_huffman(ChdBits& bits) {
    constexpr int small_codes = 24;
    ChdHuffman small(small_codes, 6);
    small.lengths_[0] = static_cast<std::uint8_t>(bits.read(3));
    const auto first = bits.read(3) + 1;
    std::uint32_t last_read = 0;
    for (std::uint32_t index = 1; index < small_codes; ++index) {
        if (index < first || last_read == 7) {
            small.lengths_[index] = 0;
            continue;
        }
        last_read = bits.read(3);
        small.lengths_[index] = static_cast<std::uint8_t>(last_read == 7 ? 0 : last_read);
    }
    if (!small.build())
        return false;
    // A run's extra length has as many bits as the count of codes past 9 needs.
    int run_bits = 0;
    for (auto rest = static_cast<std::uint32_t>(lengths_.size()) - 9; rest != 0; rest >>= 1)
        ++run_bits;
    std::uint8_t last = 0;
    std::size_t code = 0;
    while (code < lengths_.size()) {
        const auto value = small.decode(bits);
        if (!value)
            return false;
        if (*value != 0) {
            last = static_cast<std::uint8_t>(*value - 1);
            lengths_[code++] = last;
            continue;
        }
        auto count = bits.read(3) + 2;
        if (count == 7 + 2)
            count += bits.read(run_bits);
        for (; count != 0 && code < lengths_.size(); --count)
            lengths_[code++] = last;
    }
    return !bits.overflowed() && build();
}

bool ChdHuffman::build() {
    // How many codes each length has, then the first code of each length from the longest on.
    std::array<std::uint32_t, 33> first{};
    for (const auto length : lengths_) {
        if (length > max_bits_)
            return false;
        ++first[length];
    }
    std::uint32_t start = 0;
    for (int length = 32; length > 0; --length) {
        const std::uint32_t next = (start + first[static_cast<std::size_t>(length)]) >> 1;
        if (length != 1 && next * 2 != start + first[static_cast<std::size_t>(length)])
            return false;
        first[static_cast<std::size_t>(length)] = start;
        start = next;
    }
    const std::size_t entries = std::size_t{1} << max_bits_;
    symbol_of_.assign(entries, 0);
    length_of_.assign(entries, 0);
    for (std::size_t symbol = 0; symbol < lengths_.size(); ++symbol) {
        const int length = lengths_[symbol];
        if (length == 0)
            continue;
        const std::uint32_t code = first[static_cast<std::size_t>(length)]++;
        const int spare = max_bits_ - length;
        const std::size_t from = std::size_t{code} << spare;
        const std::size_t to = from + (std::size_t{1} << spare);
        if (to > entries)
            return false;
        for (std::size_t i = from; i < to; ++i) {
            symbol_of_[i] = static_cast<std::uint16_t>(symbol);
            length_of_[i] = static_cast<std::uint8_t>(length);
        }
    }
    return true;
}

std::optional<std::uint32_t> ChdHuffman::decode(ChdBits& bits) const {
    const auto prefix = bits.peek(max_bits_);
    const int length = length_of_[prefix];
    if (length == 0)
        return std::nullopt;
    bits.skip(length);
    return symbol_of_[prefix];
}

} // namespace morvile
