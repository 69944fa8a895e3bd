// The ImageDisk and Teledisk readers and the LZSS-Huffman expander on arbitrary bytes: they end
// without a crash, in bounded memory, with an image no larger than a floppy's bound or a reason;
// a Teledisk file compressed by the tests' own compressor reads as the file it was made from.

#include "fuzz_check.hpp"
#include "media/floppy_tracks.hpp"
#include "media/imd_image.hpp"
#include "media/lzss_huffman.hpp"
#include "media/td0_image.hpp"
#include "tests/support/lzss_expand.hpp"
#include "tests/support/teledisk_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The first input byte says what the rest is: 0 an ImageDisk file, 1 a Teledisk file, 2 a
// normal Teledisk file to be compressed by the harness and read both ways, 3 a compressed
// stream behind a valid advanced-compression header.
constexpr std::size_t most_compressed_input = 64 * 1024;

enum Mode : std::uint8_t { imd = 0, td0 = 1, td0_both_ways = 2, td0_stream = 3 };

template <typename Result> void check_result(const Result& result) {
    if (!result) {
        FUZZ_CHECK(!result.reason().empty(), "a failure without its reason");
        return;
    }
    FUZZ_CHECK(!result->empty(), "an image of no bytes");
    FUZZ_CHECK(result->size() <= morvile::max_floppy_image_bytes, "an image past the bound");
}

Bytes advanced_header() {
    Bytes header{'t', 'd', 0, 0, 21, 2, 4, 0, 0, 2};
    const auto crc = morvile::teledisk_crc(header);
    header.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    header.push_back(static_cast<std::uint8_t>(crc >> 8));
    return header;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 4) {
    case imd:
        check_result(morvile::decode_imd(rest));
        break;
    case td0:
        check_result(morvile::decode_td0(rest));
        break;
    case td0_both_ways: {
        // Compressing costs most of a run, so only files of small floppies are read both ways.
        if (rest.size() < 12 || rest.size() > most_compressed_input || rest[0] != 'T' ||
            rest[1] != 'D')
            break;
        const auto plain = morvile::decode_td0(rest);
        check_result(plain);
        const auto advanced = morvile::testing::advanced_teledisk(rest);
        const auto expanded = morvile::decode_td0(advanced);
        check_result(expanded);
        if (plain && rest[4] >= 20) {
            FUZZ_CHECK(expanded, "a compressed file that no longer reads");
            FUZZ_CHECK(*expanded == *plain, "a compressed file that reads as another disk");
        }
        break;
    }
    case td0_stream: {
        auto file = advanced_header();
        file.insert(file.end(), rest.begin(), rest.end());
        check_result(morvile::decode_td0(file));
        const auto expanded = morvile::testing::expand_lzss_huffman(rest, 1 << 20);
        if (expanded) {
            // Every byte of input holds at most 8 symbols of at most 60 bytes each.
            FUZZ_CHECK(expanded->size() <= rest.size() * 8 * 60, "more output than input allows");
        }
        break;
    }
    }
    return 0;
}
