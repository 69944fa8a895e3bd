// The adaptive Huffman tree and the window of Teledisk's advanced compression.
#include "media/lzss_huffman.hpp"

#include <algorithm>
#include <array>

namespace morvile {
namespace {

constexpr std::size_t window_bytes = 4096;
constexpr std::size_t longest_match = 60;
constexpr std::size_t shortest_match = 3; // a match of fewer bytes is sent as literals
constexpr std::size_t symbols = 256 + longest_match - shortest_match + 1; // 314
constexpr std::size_t nodes = 2 * symbols - 1;
constexpr std::size_t root = nodes - 1;
// A node's count that reaches this halves every leaf's count and rebuilds the tree.
constexpr std::uint32_t rebuild_count = 0x8000;

// The adaptive code: leaves are symbols, every inner node has two adjacent children, and the
// nodes stay in order of their counts so that swapping a node with the last one of its count
// keeps the tree a Huffman tree.
class AdaptiveTree {
public:
    AdaptiveTree() {
        for (std::size_t i = 0; i < symbols; ++i) {
            count_[i] = 1;
            child_[i] = static_cast<std::uint16_t>(i + nodes);
            parent_[i + nodes] = static_cast<std::uint16_t>(i);
        }
        for (std::size_t i = 0, j = symbols; j <= root; i += 2, ++j) {
            count_[j] = count_[i] + count_[i + 1];
            child_[j] = static_cast<std::uint16_t>(i);
            parent_[i] = parent_[i + 1] = static_cast<std::uint16_t>(j);
        }
        count_[nodes] = 0xFFFF; // a guard larger than any count
        parent_[root] = 0;
    }

    // The symbol whose code `next_bit` gives, walked from the root down one bit at a time;
    // nullopt when the bits run out first. The symbol's count is then raised.
    template <typename NextBit> std::optional<std::size_t> decode(NextBit&& next_bit) {
        std::size_t node = child_[root];
        while (node < nodes) {
            const auto bit = next_bit();
            if (!bit)
                return std::nullopt;
            node = child_[node + *bit];
        }
        const std::size_t symbol = node - nodes;
        update(symbol);
        return symbol;
    }

private:
    void rebuild() {
        std::size_t leaves = 0;
        for (std::size_t i = 0; i < nodes; ++i) {
            if (child_[i] >= nodes) {
                count_[leaves] = (count_[i] + 1) / 2;
                child_[leaves] = child_[i];
                ++leaves;
            }
        }
        for (std::size_t i = 0, j = symbols; j < nodes; i += 2, ++j) {
            const std::uint32_t sum = count_[i] + count_[i + 1];
            std::size_t at = j;
            while (at > 0 && sum < count_[at - 1])
                --at;
            std::copy_backward(count_.begin() + static_cast<std::ptrdiff_t>(at),
                               count_.begin() + static_cast<std::ptrdiff_t>(j),
                               count_.begin() + static_cast<std::ptrdiff_t>(j + 1));
            std::copy_backward(child_.begin() + static_cast<std::ptrdiff_t>(at),
                               child_.begin() + static_cast<std::ptrdiff_t>(j),
                               child_.begin() + static_cast<std::ptrdiff_t>(j + 1));
            count_[at] = sum;
            child_[at] = static_cast<std::uint16_t>(i);
        }
        for (std::size_t i = 0; i < nodes; ++i) {
            const std::size_t k = child_[i];
            parent_[k] = static_cast<std::uint16_t>(i);
            if (k < nodes)
                parent_[k + 1] = static_cast<std::uint16_t>(i);
        }
    }

    void update(std::size_t symbol) {
        if (count_[root] == rebuild_count)
            rebuild();
        std::size_t node = parent_[symbol + nodes];
        do {
            const std::uint32_t count = ++count_[node];
            if (count > count_[node + 1]) {
                std::size_t last = node + 1;
                while (count > count_[last + 1])
                    ++last;
                count_[node] = count_[last];
                count_[last] = count;
                const std::size_t moved = child_[node];
                parent_[moved] = static_cast<std::uint16_t>(last);
                if (moved < nodes)
                    parent_[moved + 1] = static_cast<std::uint16_t>(last);
                const std::size_t other = child_[last];
                child_[last] = static_cast<std::uint16_t>(moved);
                parent_[other] = static_cast<std::uint16_t>(node);
                if (other < nodes)
                    parent_[other + 1] = static_cast<std::uint16_t>(node);
                child_[node] = static_cast<std::uint16_t>(other);
                node = last;
            }
            node = parent_[node];
        } while (node != 0);
    }

    std::array<std::uint32_t, nodes + 1> count_{};
    std::array<std::uint16_t, nodes> child_{};
    std::array<std::uint16_t, nodes + symbols> parent_{};
};

// Bits from the most significant of each byte on.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<unsigned> bit() {
        if (at_ / 8 >= bytes_.size())
            return std::nullopt;
        const unsigned value = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1U;
        ++at_;
        return value;
    }
    std::optional<unsigned> bits(unsigned count) {
        unsigned value = 0;
        for (unsigned i = 0; i < count; ++i) {
            const auto b = bit();
            if (!b)
                return std::nullopt;
            value = value << 1 | *b;
        }
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The fixed code of a distance's high 6 bits: one code of 3 bits, then 3 of 4, 8 of 5, 12 of
// 6, 24 of 7 and 16 of 8 bits, given in order of their values. Indexed by the next 8 bits of
// input, the table gives the high bits and the code's length.
struct DistanceCode {
    std::array<std::uint8_t, 256> high{};
    std::array<std::uint8_t, 256> length{};
};

constexpr DistanceCode make_distance_code() {
    DistanceCode table;
    constexpr std::array<unsigned, 6> codes_of_length{1, 3, 8, 12, 24, 16};
    unsigned byte = 0, high = 0;
    for (unsigned i = 0; i < codes_of_length.size(); ++i) {
        const unsigned length = i + 3;
        const unsigned span = 1U << (8 - length);
        for (unsigned c = 0; c < codes_of_length[i]; ++c, ++high)
            for (unsigned s = 0; s < span; ++s, ++byte) {
                table.high[byte] = static_cast<std::uint8_t>(high);
                table.length[byte] = static_cast<std::uint8_t>(length);
            }
    }
    return table;
}

constexpr DistanceCode distance_code = make_distance_code();

std::optional<std::size_t> read_distance(BitReader& in) {
    const auto first = in.bits(8);
    if (!first)
        return std::nullopt;
    const unsigned length = distance_code.length[*first];
    // The 8 bits read hold the code and the first plain bits; the rest of the 6 follow.
    const auto rest = in.bits(length - 2);
    if (!rest)
        return std::nullopt;
    const unsigned low = ((*first << (length - 2)) | *rest) & 0x3F;
    return std::size_t{distance_code.high[*first]} << 6 | low;
}

// The last 4096 bytes written, and the match being copied out of them.
struct Window {
    std::array<std::uint8_t, window_bytes> bytes{};
    std::size_t write = window_bytes - longest_match;
    std::size_t from = 0;
    std::size_t pending = 0; // bytes of the current match still to copy

    Window() {
        // Blanks before the first write, zeros from it on: a match never reaches the latter
        // before it is written, unless the input is damaged.
        std::fill_n(bytes.begin(), window_bytes - longest_match, std::uint8_t{' '});
    }
    std::uint8_t put(std::uint8_t byte) {
        bytes[write] = byte;
        write = (write + 1) % window_bytes;
        return byte;
    }
};

} // namespace

// The tree, the bits and the window, with a match not yet wholly copied out.
struct LzssHuffmanStream::Decoder {
    explicit Decoder(std::span<const std::uint8_t> compressed) : in(compressed) {}

    // The next expanded byte; nullopt at the end of the input.
    std::optional<std::uint8_t> next() {
        if (window.pending > 0) {
            --window.pending;
            const std::uint8_t byte = window.bytes[window.from];
            window.from = (window.from + 1) % window_bytes;
            return window.put(byte);
        }
        const auto symbol = tree.decode([&] { return in.bit(); });
        if (!symbol)
            return std::nullopt;
        if (*symbol < 256)
            return window.put(static_cast<std::uint8_t>(*symbol));
        const auto distance = read_distance(in);
        if (!distance)
            return std::nullopt;
        window.pending = *symbol - 256 + shortest_match;
        window.from = (window.write + window_bytes - *distance - 1) % window_bytes;
        return next();
    }

    AdaptiveTree tree;
    BitReader in;
    Window window;
};

LzssHuffmanStream::LzssHuffmanStream(std::span<const std::uint8_t> compressed,
                                     std::size_t most_bytes)
    : decoder_(std::make_unique<Decoder>(compressed)), most_bytes_(most_bytes) {}

LzssHuffmanStream::~LzssHuffmanStream() = default;

bool LzssHuffmanStream::fill(std::size_t length) {
    while (out_.size() - position_ < length) {
        if (out_.size() >= most_bytes_) {
            over_bound_ = true;
            return false;
        }
        const auto byte = decoder_->next();
        if (!byte)
            return false;
        out_.push_back(*byte);
    }
    return true;
}

std::optional<std::span<const std::uint8_t>> LzssHuffmanStream::take(std::size_t length) {
    if (!fill(length))
        return std::nullopt;
    const std::span<const std::uint8_t> piece(out_.data() + position_, length);
    position_ += length;
    return piece;
}

} // namespace morvile
