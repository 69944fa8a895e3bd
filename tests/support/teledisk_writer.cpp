// The compressor of Teledisk's advanced compression, for test fixtures.
#include "tests/support/teledisk_writer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvile::testing {
namespace {

constexpr std::size_t window = 4096;
constexpr std::size_t longest = 60;
constexpr std::size_t shortest = 3;
constexpr int leaf_count = 256 + static_cast<int>(longest - shortest) + 1;
constexpr int node_count = 2 * leaf_count - 1;
constexpr int top = node_count - 1;

// The adaptive model as the format describes it: the nodes kept in order of their counts, the
// children of a node side by side, a node that outgrows the next swapped with the last of the
// counts below its own, and every count halved once the root's reaches 0x8000.
struct Model {
    std::array<unsigned, node_count + 1> weight{};
    std::array<int, node_count> first_child{};
    std::array<int, node_count + leaf_count> up{};

    Model() {
        for (int leaf = 0; leaf < leaf_count; ++leaf) {
            weight[leaf] = 1;
            first_child[leaf] = leaf + node_count;
            up[leaf + node_count] = leaf;
        }
        int pair = 0;
        for (int inner = leaf_count; inner < node_count; ++inner, pair += 2) {
            weight[inner] = weight[pair] + weight[pair + 1];
            first_child[inner] = pair;
            up[pair] = up[pair + 1] = inner;
        }
        weight[node_count] = 0xFFFF;
        up[top] = 0;
    }

    void relink_children(int at) {
        const int child = first_child[at];
        up[child] = at;
        if (child < node_count)
            up[child + 1] = at;
    }

    void halve() {
        int kept = 0;
        for (int n = 0; n < node_count; ++n)
            if (first_child[n] >= node_count) {
                weight[kept] = (weight[n] + 1) / 2;
                first_child[kept] = first_child[n];
                ++kept;
            }
        for (int pair = 0, inner = leaf_count; inner < node_count; pair += 2, ++inner) {
            const unsigned sum = weight[pair] + weight[pair + 1];
            int slot = inner;
            while (weight[slot - 1] > sum)
                --slot;
            for (int m = inner; m > slot; --m) {
                weight[m] = weight[m - 1];
                first_child[m] = first_child[m - 1];
            }
            weight[slot] = sum;
            first_child[slot] = pair;
        }
        for (int n = 0; n < node_count; ++n)
            relink_children(n);
    }

    void count(int leaf) {
        if (weight[top] == 0x8000)
            halve();
        // The leaf's own node may be node 0, so the walk tests for the root's parent after
        // each step.
        int n = up[leaf + node_count];
        do {
            const unsigned grown = ++weight[n];
            if (grown > weight[n + 1]) {
                int last = n + 1;
                while (grown > weight[last + 1])
                    ++last;
                std::swap(weight[n], weight[last]);
                std::swap(first_child[n], first_child[last]);
                relink_children(n);
                relink_children(last);
                n = last;
            }
            n = up[n];
        } while (n != 0);
    }

    // Sends the code of `leaf`, root first, through `put`.
    template <typename Put> void send_code(int leaf, Put&& put) const {
        std::array<bool, node_count> reversed{};
        int length = 0;
        for (int n = up[leaf + node_count]; n != top;) {
            const int parent = up[n];
            reversed[static_cast<std::size_t>(length++)] = n != first_child[parent];
            n = parent;
        }
        while (length > 0)
            put(reversed[static_cast<std::size_t>(--length)]);
    }
};

struct BitWriter {
    std::vector<std::uint8_t> bytes;
    int used = 8;
    void put(bool bit) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        if (bit)
            bytes.back() = static_cast<std::uint8_t>(bytes.back() | 0x80 >> used);
        ++used;
    }
    void put(unsigned value, int bits) {
        for (int b = bits - 1; b >= 0; --b)
            put(((value >> b) & 1U) != 0);
    }
};

// The fixed code of the distance's high 6 bits: (code, length) for each value.
std::pair<unsigned, int> distance_code(unsigned high) {
    constexpr std::array<unsigned, 6> per_length{1, 3, 8, 12, 24, 16};
    unsigned first_value = 0, first_byte = 0;
    for (int i = 0; i < 6; ++i) {
        const int length = i + 3;
        if (high < first_value + per_length[i]) {
            const unsigned byte = first_byte + (high - first_value) * (1U << (8 - length));
            return {byte >> (8 - length), length};
        }
        first_byte += per_length[i] * (1U << (8 - length));
        first_value += per_length[i];
    }
    return {0, 0};
}

} // namespace

std::vector<std::uint8_t> lzss_huffman_compress(std::span<const std::uint8_t> plain) {
    Model model;
    BitWriter out;
    const auto send = [&](int symbol) {
        model.send_code(symbol, [&](bool bit) { out.put(bit); });
        model.count(symbol);
    };
    // Where each three bytes were last seen, and before that: hash chains, a few links deep.
    constexpr std::size_t no_place = SIZE_MAX;
    constexpr int most_links = 16;
    std::vector<std::size_t> last_seen(1 << 16, no_place);
    std::vector<std::size_t> before(plain.size(), no_place);
    const auto hash = [&](std::size_t i) {
        return static_cast<std::size_t>((plain[i] * 251U + plain[i + 1] * 31U + plain[i + 2]) &
                                        0xFFFF);
    };
    const auto remember = [&](std::size_t i) {
        if (i + shortest > plain.size())
            return;
        const auto h = hash(i);
        before[i] = last_seen[h];
        last_seen[h] = i;
    };
    for (std::size_t i = 0; i < plain.size();) {
        std::size_t best = 0, best_from = 0;
        if (i + shortest <= plain.size()) {
            std::size_t from = last_seen[hash(i)];
            for (int link = 0; link < most_links && from != no_place && i - from <= window;
                 ++link, from = before[from]) {
                std::size_t length = 0;
                while (length < longest && i + length < plain.size() &&
                       plain[from + length] == plain[i + length])
                    ++length;
                if (length > best) {
                    best = length;
                    best_from = from;
                }
            }
        }
        if (best < shortest) {
            send(plain[i]);
            remember(i);
            ++i;
            continue;
        }
        send(static_cast<int>(256 + best - shortest));
        const unsigned distance = static_cast<unsigned>(i - best_from - 1);
        const auto [code, length] = distance_code(distance >> 6);
        out.put(code, length);
        out.put(distance & 0x3F, 6);
        for (std::size_t k = 0; k < best; ++k)
            remember(i + k);
        i += best;
    }
    return out.bytes;
}

std::uint16_t teledisk_check(std::span<const std::uint8_t> bytes) {
    unsigned crc = 0;
    for (const std::uint8_t byte : bytes)
        for (int bit = 7; bit >= 0; --bit) {
            const bool top_bit = ((crc >> 15) ^ (byte >> bit)) & 1U;
            crc = (crc << 1) & 0xFFFF;
            if (top_bit)
                crc ^= 0xA097;
        }
    return static_cast<std::uint16_t>(crc);
}

std::vector<std::uint8_t> advanced_teledisk(std::span<const std::uint8_t> normal) {
    constexpr std::size_t header = 12;
    std::vector<std::uint8_t> out(normal.begin(), normal.begin() + header);
    out[0] = 't';
    out[1] = 'd';
    const std::uint16_t crc = teledisk_check(std::span(out).first(10));
    out[10] = static_cast<std::uint8_t>(crc & 0xFF);
    out[11] = static_cast<std::uint8_t>(crc >> 8);
    const auto packed = lzss_huffman_compress(normal.subspan(header));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

} // namespace morvile::testing
