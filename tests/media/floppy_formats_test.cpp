// The ImageDisk and Teledisk readers: files written by dsktrans (and, for Teledisk's advanced
// compression, by the tests' own compressor) give back the raw image they were made from;
// records of every kind written byte by byte; damaged and hostile files end with a reason.
#include "media/disk_probe.hpp"
#include "media/floppy_tracks.hpp"
#include "media/imd_image.hpp"
#include "media/lzss_huffman.hpp"
#include "media/td0_image.hpp"

#include "tests/support/counting_source.hpp"
#include "tests/support/files.hpp"
#include "tests/support/lzss_expand.hpp"
#include "tests/support/shell.hpp"
#include "tests/support/teledisk_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace morvile {
namespace {

using testing::cut_bytes;
using testing::read_byte_vector;
using testing::shell_output;
using testing::shell_quoted;
using Bytes = std::vector<std::uint8_t>;

// A FAT floppy of `kilobytes` with files of random bytes, of repeated patterns and of zeros,
// so that every encoding of the writers is met.
std::string make_floppy(const testing::ScratchDir& dir, int kilobytes) {
    const auto image = dir.file("disk.img");
    const auto random = dir.file("random.bin");
    const auto pattern = dir.file("pattern.bin");
    shell_output("mkfs.fat -C " + shell_quoted(image) + " " + std::to_string(kilobytes));
    std::mt19937 generator(static_cast<unsigned>(kilobytes));
    std::string noise(20000, '\0');
    for (auto& c : noise)
        c = static_cast<char>(generator());
    std::string repeated;
    for (int i = 0; i < 3000; ++i)
        repeated += i < 1500 ? "abcd" : "0123456789";
    std::ofstream(random, std::ios::binary) << noise;
    std::ofstream(pattern, std::ios::binary) << repeated;
    shell_output("mmd -i " + shell_quoted(image) + " ::SUB && mcopy -i " + shell_quoted(image) +
                 " " + shell_quoted(random) + " " + shell_quoted(pattern) + " ::SUB/");
    return image;
}

Bytes dsktrans(const testing::ScratchDir& dir, const std::string& raw, const std::string& type) {
    const auto out = dir.file("disk." + type);
    shell_output("dsktrans -itype raw " + shell_quoted(raw) + " -otype " + type + " " +
                 shell_quoted(out) + " >/dev/null");
    return read_byte_vector(out);
}

struct Conversion {
    int kilobytes;
    const char* type;
};

class FromDsktrans : public ::testing::TestWithParam<Conversion> {};

TEST_P(FromDsktrans, GivesBackTheRawImage) {
    testing::ScratchDir dir("morvile-floppy-");
    const auto raw = make_floppy(dir, GetParam().kilobytes);
    const auto converted = dsktrans(dir, raw, GetParam().type);
    const bool imd = std::string(GetParam().type) == "imd";
    const auto decoded = imd ? decode_imd(converted) : decode_td0(converted);
    ASSERT_TRUE(decoded) << decoded.reason();
    EXPECT_TRUE(*decoded == read_byte_vector(raw));
    if (imd)
        return;
    // The same disk with advanced compression, which no tool on Debian writes.
    const auto advanced = testing::advanced_teledisk(converted);
    EXPECT_LT(advanced.size(), converted.size());
    const auto expanded = decode_td0(advanced);
    ASSERT_TRUE(expanded) << expanded.reason();
    EXPECT_TRUE(*expanded == read_byte_vector(raw));
}

INSTANTIATE_TEST_SUITE_P(Floppies, FromDsktrans,
                         ::testing::Values(Conversion{360, "imd"}, Conversion{720, "imd"},
                                           Conversion{1440, "imd"}, Conversion{360, "tele"},
                                           Conversion{1440, "tele"}, Conversion{2880, "tele"}),
                         [](const auto& test) {
                             return std::string(test.param.type) +
                                    std::to_string(test.param.kilobytes);
                         });

TEST(LzssHuffman, RoundTripsPastTheTreeRebuild) {
    // Far more than 0x8000 symbols, so the counts are halved and the tree rebuilt many times;
    // runs of one byte and long matches next to noise.
    std::mt19937 generator(7);
    Bytes plain;
    for (int block = 0; block < 400; ++block) {
        const int kind = block % 4;
        for (int i = 0; i < 700; ++i)
            plain.push_back(kind == 0   ? static_cast<std::uint8_t>(generator())
                            : kind == 1 ? std::uint8_t{0xF6}
                            : kind == 2 ? static_cast<std::uint8_t>("TELEDISK"[i % 8])
                                        : static_cast<std::uint8_t>(generator() % 4));
    }
    const auto packed = testing::lzss_huffman_compress(plain);
    const auto unpacked = testing::expand_lzss_huffman(packed, plain.size() + 100);
    ASSERT_TRUE(unpacked);
    // The last byte's spare bits may read as one more short symbol: the format has no length.
    ASSERT_GE(unpacked->size(), plain.size());
    EXPECT_TRUE(Bytes(unpacked->begin(),
                      unpacked->begin() + static_cast<std::ptrdiff_t>(plain.size())) == plain);
    EXPECT_FALSE(testing::expand_lzss_huffman(packed, plain.size() / 2));
}

// The code of `symbol` in the adaptive tree as it starts, before any symbol has been counted:
// the 314 leaves in order, each pair of nodes under the next inner node, so node n hangs under
// node 314 + n / 2 as its child n % 2, and the root is node 626.
std::vector<bool> first_code_of(unsigned symbol) {
    constexpr unsigned leaves = 314, root = 2 * leaves - 2;
    std::vector<bool> code;
    for (unsigned node = symbol; node != root; node = leaves + node / 2)
        code.insert(code.begin(), node % 2 == 1);
    return code;
}

Bytes packed_bits(const std::vector<bool>& bits) {
    Bytes out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | 0x80 >> (i % 8));
    return out;
}

TEST(LzssHuffman, BlanksStandBeforeTheFirstByte) {
    // A stream made by hand whose first symbol is a match into the window before anything was
    // written: 256 + length - 3 in the starting tree's code, then its distance back, 0, as the
    // 3-bit code 000 of its high six bits and six plain zero bits. The window starts as blanks
    // up to 60 bytes before its end, where the first byte goes: distance 0 copies from the byte
    // before that, a blank. The padding after it is too short for any symbol, which is dropped.
    for (const unsigned length : {3U, 4U, 60U}) {
        auto bits = first_code_of(256 + length - 3);
        bits.insert(bits.end(), 3 + 6, false);
        const auto unpacked = testing::expand_lzss_huffman(packed_bits(bits), 100);
        ASSERT_TRUE(unpacked) << length;
        EXPECT_EQ(std::string(unpacked->begin(), unpacked->end()), std::string(length, ' '))
            << length;
    }
    // What the tests' compressor writes reads back too.
    const Bytes plain{'A', 'B'};
    const auto unpacked = testing::expand_lzss_huffman(testing::lzss_huffman_compress(plain), 100);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(std::string(unpacked->begin(), unpacked->begin() + 2), "AB");
}

Bytes reference_file(const std::string& name) {
    return testing::read_byte_vector(std::string(MORVILE_REFERENCE_DIR) + "/" + name);
}

// A stream that Okumura and Yoshizaki's LZHUF.C wrote (tests/media/reference/README.md): behind
// its 4-byte length, it expands to the text it was made from, CR LF line ends and all.
TEST(LzssHuffman, ExpandsWhatLzhufWrote) {
    const Bytes file = reference_file("tempest_act_5.lzh");
    ASSERT_GT(file.size(), 4u);
    const std::size_t length = file[0] | file[1] << 8 | file[2] << 16 | std::size_t{file[3]} << 24;
    std::string text;
    for (const std::uint8_t byte : reference_file("tempest_act_5.txt")) {
        if (byte == '\n')
            text.push_back('\r');
        text.push_back(static_cast<char>(byte));
    }
    ASSERT_EQ(length, text.size());
    const auto expanded = testing::expand_lzss_huffman(std::span(file).subspan(4), 2 * text.size());
    ASSERT_TRUE(expanded);
    EXPECT_EQ(std::string(expanded->begin(), expanded->end()), text);
}

// Teledisk 2.15's own files of one disk, with and without its advanced compression
// (tests/media/reference/README.md), read as the same 377,856-byte image.
TEST(Teledisk, ReadsTheAdvancedCompressionTelediskItselfWrote) {
    const auto advanced = decode_td0(reference_file("td215.adv.td0"));
    const auto normal = decode_td0(reference_file("td215.norm.td0"));
    ASSERT_TRUE(advanced) << advanced.reason();
    ASSERT_TRUE(normal) << normal.reason();
    EXPECT_EQ(advanced->size(), 377856u);
    EXPECT_TRUE(*advanced == *normal);
}

// ImageDisk records written byte by byte.
struct ImdTrack {
    std::uint8_t mode = 5, cylinder = 0, head = 0, size_code = 2;
    std::vector<std::uint8_t> numbers;
    std::vector<Bytes> records; // each: the type byte and what follows it
    bool cylinder_map = false, head_map = false;
    std::vector<std::uint16_t> size_table;
};

Bytes imd_file(const std::vector<ImdTrack>& tracks) {
    const std::string header = "IMD 1.18: 21/12/2026 05:00:00\r\nmade by a test\x1A";
    Bytes out(header.begin(), header.end());
    for (const auto& t : tracks) {
        out.push_back(t.mode);
        out.push_back(t.cylinder);
        out.push_back(static_cast<std::uint8_t>(t.head | (t.cylinder_map ? 0x80 : 0) |
                                                (t.head_map ? 0x40 : 0)));
        out.push_back(static_cast<std::uint8_t>(t.numbers.size()));
        out.push_back(t.size_table.empty() ? t.size_code : std::uint8_t{0xFF});
        out.insert(out.end(), t.numbers.begin(), t.numbers.end());
        if (t.cylinder_map)
            out.insert(out.end(), t.numbers.size(), t.cylinder);
        if (t.head_map)
            out.insert(out.end(), t.numbers.size(), t.head);
        for (const auto size : t.size_table) {
            out.push_back(static_cast<std::uint8_t>(size & 0xFF));
            out.push_back(static_cast<std::uint8_t>(size >> 8));
        }
        for (const auto& r : t.records)
            out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

Bytes data_record(std::uint8_t type, std::size_t size, std::uint8_t value) {
    Bytes r{type};
    r.insert(r.end(), size, value);
    return r;
}

TEST(ImageDisk, EveryRecordKindInLogicalOrder) {
    // Two tracks whose sectors stand interleaved; every kind of record; the maps.
    ImdTrack first;
    first.size_code = 0; // 128 bytes
    first.numbers = {3, 1, 2, 4};
    first.records = {data_record(1, 128, 0x33), Bytes{2, 0x11}, Bytes{0},
                     data_record(7, 128, 0x44)};
    ImdTrack second = first;
    second.head = 1;
    second.cylinder_map = second.head_map = true;
    second.numbers = {1, 2, 3, 4};
    second.records = {Bytes{4, 0xAA}, data_record(5, 128, 0x55), Bytes{8, 0xBB},
                      data_record(3, 128, 0x66)};
    const auto decoded = decode_imd(imd_file({first, second}));
    ASSERT_TRUE(decoded) << decoded.reason();
    Bytes expected;
    for (const int fill : {0x11, 0x00, 0x33, 0x44, 0xAA, 0x55, 0xBB, 0x66})
        expected.insert(expected.end(), 128, static_cast<std::uint8_t>(fill));
    EXPECT_TRUE(*decoded == expected);
}

TEST(ImageDisk, SizeTableAndMissingSectors) {
    // Sizes from the table; sector 2 of the first track is missing and reads as zeros; the
    // second track's sectors take the first size, cut to it.
    ImdTrack first;
    first.numbers = {1, 3};
    first.size_table = {256, 256};
    first.records = {data_record(1, 256, 1), data_record(1, 256, 3)};
    ImdTrack second;
    second.cylinder = 1;
    second.size_code = 2;
    second.numbers = {1, 2, 3};
    second.records = {data_record(1, 512, 4), Bytes{2, 5}, data_record(1, 512, 6)};
    const auto decoded = decode_imd(imd_file({first, second}));
    ASSERT_TRUE(decoded) << decoded.reason();
    Bytes expected;
    for (const int fill : {1, 0, 3, 4, 5, 6})
        expected.insert(expected.end(), 256, static_cast<std::uint8_t>(fill));
    EXPECT_TRUE(*decoded == expected);
}

TEST(ImageDisk, DamagedFilesGiveTheirReason) {
    ImdTrack track;
    track.numbers = {1};
    track.records = {data_record(1, 512, 9)};
    const auto good = imd_file({track});
    ASSERT_TRUE(decode_imd(good));
    const std::size_t first_track = std::string(good.begin(), good.end()).find('\x1A') + 1;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"not an ImageDisk file", [](Bytes& b) { b[0] = 'X'; }, "no ImageDisk header"},
        {"no end of the header", [&](Bytes& b) { cut_bytes(b, first_track - 1); },
         "ImageDisk header without its end mark"},
        {"mode 6", [&](Bytes& b) { b[first_track] = 6; }, "damaged ImageDisk track header"},
        {"head 2", [&](Bytes& b) { b[first_track + 2] = 2; }, "damaged ImageDisk track header"},
        {"size code 7", [&](Bytes& b) { b[first_track + 4] = 7; },
         "damaged ImageDisk track header"},
        {"record type 9", [&](Bytes& b) { b[first_track + 6] = 9; },
         "damaged ImageDisk sector record"},
        {"cut in the data", [](Bytes& b) { b.pop_back(); }, "damaged ImageDisk sector record"},
        {"cut in the map", [&](Bytes& b) { cut_bytes(b, first_track + 5); },
         "damaged ImageDisk sector map"},
        {"cut in the header", [&](Bytes& b) { cut_bytes(b, first_track + 3); },
         "damaged ImageDisk track header"},
        {"no track", [&](Bytes& b) { cut_bytes(b, first_track); }, "it holds no sectors"},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        const auto decoded = decode_imd(bytes);
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_EQ(decoded.reason().substr(0, std::string(c.reason).size()), c.reason) << c.what;
    }
}

TEST(ImageDisk, FillRecordsCannotExhaustMemory) {
    // 256 cylinders, two heads, 255 sectors of 8192 bytes, each a two-byte fill record: 1 GiB
    // of image from 260 KB of file.
    std::vector<ImdTrack> tracks;
    for (int cylinder = 0; cylinder < 256; ++cylinder)
        for (std::uint8_t head = 0; head < 2; ++head) {
            ImdTrack t;
            t.cylinder = static_cast<std::uint8_t>(cylinder);
            t.head = head;
            t.size_code = 6;
            for (int s = 1; s <= 255; ++s) {
                t.numbers.push_back(static_cast<std::uint8_t>(s));
                t.records.push_back(Bytes{2, 0xE5});
            }
            tracks.push_back(t);
        }
    // Read as a drive reads it, through a view that counts: the file is read once, and the
    // image is refused by its size before it is made (its reason says so).
    const auto file = imd_file(tracks);
    const auto counted = testing::counted_image(file);
    const auto opened = volume_of_image(counted.view);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.reason(), "its tracks hold more than a floppy holds");
    // Its signature, then the file whole.
    EXPECT_EQ(counted.source->reads(), 2u);
    EXPECT_EQ(counted.source->bytes_read(), 4 + file.size());
}

// Teledisk records written byte by byte, with their check bytes.
struct Td0Sector {
    std::uint8_t number = 1, size_code = 2, flags = 0;
    Bytes plain;   // the sector's bytes, for its check byte
    Bytes encoded; // the encoding method and what follows it
};

Bytes td0_file(const std::vector<std::vector<Td0Sector>>& tracks, const std::string& comment) {
    Bytes out{'T', 'D', 0, 0x5A, 21, 2, 4, static_cast<std::uint8_t>(comment.empty() ? 0 : 0x80),
              0,   2};
    const auto crc = testing::teledisk_check(out);
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    if (!comment.empty()) {
        Bytes block{static_cast<std::uint8_t>(comment.size() & 0xFF),
                    static_cast<std::uint8_t>(comment.size() >> 8),
                    126,
                    11,
                    21,
                    5,
                    0,
                    0};
        block.insert(block.end(), comment.begin(), comment.end());
        const auto c = testing::teledisk_check(block);
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.insert(out.end(), block.begin(), block.end());
    }
    std::uint8_t cylinder = 0;
    for (const auto& track : tracks) {
        const Bytes header{static_cast<std::uint8_t>(track.size()), cylinder, 0};
        out.insert(out.end(), header.begin(), header.end());
        out.push_back(static_cast<std::uint8_t>(testing::teledisk_check(header) & 0xFF));
        for (const auto& s : track) {
            const Bytes sector{
                cylinder, 0,
                s.number, s.size_code,
                s.flags,  static_cast<std::uint8_t>(testing::teledisk_check(s.plain) & 0xFF)};
            out.insert(out.end(), sector.begin(), sector.end());
            if (s.flags & 0x30)
                continue;
            out.push_back(static_cast<std::uint8_t>(s.encoded.size() & 0xFF));
            out.push_back(static_cast<std::uint8_t>(s.encoded.size() >> 8));
            out.insert(out.end(), s.encoded.begin(), s.encoded.end());
        }
        ++cylinder;
    }
    out.push_back(0xFF);
    return out;
}

Bytes repeat(const Bytes& pattern, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Teledisk, EveryEncodingAndTheComment) {
    const Bytes raw_data = repeat({0x12, 0x34, 0x56}, 170);
    Bytes raw_sector = concat({raw_data, Bytes{0x78, 0x9A}});
    // Runs: a literal of 6 bytes, 4-byte patterns, 8-byte patterns, 2-byte patterns.
    const Bytes runs_plain =
        concat({Bytes{1, 2, 3, 4, 5, 6}, repeat({7, 8, 9, 10}, 100),
                repeat({'T', 'E', 'L', 'E', 'D', 'I', 'S', 'K'}, 11), repeat({0xE5, 0xF6}, 9)});
    ASSERT_EQ(runs_plain.size(), 512U);
    const Bytes runs =
        concat({Bytes{2, 0,  6,   1,   2,   3,   4,   5,   6,   2,   100, 7, 8,    9,   10,
                      3, 11, 'T', 'E', 'L', 'E', 'D', 'I', 'S', 'K', 1,   9, 0xE5, 0xF6}});
    const std::vector<std::vector<Td0Sector>> tracks{
        {
            {2, 2, 0, repeat({0xE5, 0xF6}, 256), Bytes{1, 0, 1, 0xE5, 0xF6}},
            {1, 2, 0, raw_sector, concat({Bytes{0}, raw_sector})},
            {3, 2, 0, runs_plain, runs},
        },
        {
            {1, 2, 0x10, {}, {}}, // skipped by DOS allocation: no data
            {2, 2, 0x04, repeat({0, 0}, 256), Bytes{1, 0, 1, 0, 0}},
            {3, 2, 0x20, {}, {}}, // an ID without data
        },
    };
    const auto file = td0_file(tracks, "A comment\0with two lines");
    const auto decoded = decode_td0(file);
    ASSERT_TRUE(decoded) << decoded.reason();
    const Bytes expected =
        concat({raw_sector, repeat({0xE5, 0xF6}, 256), runs_plain, Bytes(512 * 3, 0)});
    EXPECT_TRUE(*decoded == expected);
    const auto advanced = decode_td0(testing::advanced_teledisk(file));
    ASSERT_TRUE(advanced) << advanced.reason();
    EXPECT_TRUE(*advanced == expected);
}

TEST(Teledisk, DamagedFilesGiveTheirReason) {
    const Bytes plain = repeat({0xAB}, 512);
    const std::vector<std::vector<Td0Sector>> tracks{
        {{1, 2, 0, plain, Bytes{1, 0, 1, 0xAB, 0xAB}}}};
    const auto good = td0_file(tracks, "note");
    ASSERT_TRUE(decode_td0(good));
    const std::size_t track = 12 + 10 + 4; // after the header and the comment
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"not a Teledisk file", [](Bytes& b) { b[0] = 'X'; }, "no Teledisk header"},
        {"header check sum", [](Bytes& b) { b[9] ^= 1; }, "damaged Teledisk header check sum"},
        {"comment check sum", [](Bytes& b) { b[24] ^= 1; },
         "damaged Teledisk comment block check sum"},
        {"track check byte", [&](Bytes& b) { b[track + 3] ^= 1; },
         "damaged Teledisk track header check sum"},
        {"sector check byte", [&](Bytes& b) { b[track + 4 + 5] ^= 1; },
         "damaged Teledisk sector data check sum"},
        {"size code 7", [&](Bytes& b) { b[track + 4 + 3] = 7; }, "damaged Teledisk sector header"},
        {"pattern count", [&](Bytes& b) { b[track + 4 + 6 + 3] = 2; },
         "damaged Teledisk sector data"},
        {"encoding 3", [&](Bytes& b) { b[track + 4 + 6 + 2] = 3; }, "damaged Teledisk sector data"},
        {"no end mark", [](Bytes& b) { b.pop_back(); }, "damaged Teledisk track list"},
        {"cut header", [](Bytes& b) { cut_bytes(b, 11); }, "damaged Teledisk header"},
        {"older compression",
         [](Bytes& b) {
             b[0] = 't';
             b[1] = 'd';
             b[4] = 10;
             const auto crc = testing::teledisk_check(std::span(b).first(10));
             b[10] = static_cast<std::uint8_t>(crc & 0xFF);
             b[11] = static_cast<std::uint8_t>(crc >> 8);
         },
         "Teledisk 1.x compression is not supported"},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        const auto decoded = decode_td0(bytes);
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_EQ(decoded.reason().substr(0, std::string(c.reason).size()), c.reason) << c.what;
    }
}

TEST(Teledisk, CompressedBombEndsWithAReason) {
    // Zeros behind the header, twice the largest floppy, one stream: four zeros are a track of
    // no sectors whose check byte holds, so the records never end and the file expands until
    // the bound stops it (the reason says it was the bound). A few hundred KB of file.
    Bytes file{'T', 'D', 0, 0, 21, 2, 4, 0, 0, 2, 0, 0};
    file.resize(file.size() + 2 * max_floppy_image_bytes, 0);
    const auto advanced = testing::advanced_teledisk(file);
    ASSERT_LT(advanced.size(), std::size_t{1} << 20);
    const auto decoded = decode_td0(advanced);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.reason(), "its Teledisk data expands to more than a floppy holds");
}

TEST(Teledisk, TruncatedEverywhere) {
    testing::ScratchDir dir("morvile-td0-cut-");
    const auto raw = make_floppy(dir, 360);
    const auto normal = dsktrans(dir, raw, "tele");
    const auto advanced = testing::advanced_teledisk(normal);
    const auto imd = dsktrans(dir, raw, "imd");
    // Every cut fails with a reason (the advanced file may also expand to a damaged stream).
    for (std::size_t cut = 1; cut < normal.size(); cut += 997)
        EXPECT_FALSE(decode_td0(std::span(normal).first(cut))) << cut;
    for (std::size_t cut = 13; cut < advanced.size(); cut += 997)
        EXPECT_FALSE(decode_td0(std::span(advanced).first(cut))) << cut;
    for (std::size_t cut = 1; cut < imd.size(); cut += 991) {
        // A cut at a track's end leaves a shorter disk, which is still a disk.
        const auto decoded = decode_imd(std::span(imd).first(cut));
        if (decoded) {
            EXPECT_LT(decoded->size(), read_byte_vector(raw).size()) << cut;
        }
    }
}

} // namespace
} // namespace morvile
