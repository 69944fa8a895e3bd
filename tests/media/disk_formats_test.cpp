// The VHD and Nero readers: disks converted by qemu-img and discs wrapped by the tests' own
// writer map back to the raw bytes they were made from; damaged footers, headers, tables and
// chunk lists end with a reason.
#include "media/nrg_image.hpp"
#include "media/vhd_image.hpp"

#include "tests/support/fat_image.hpp"
#include "tests/support/files.hpp"
#include "tests/support/nrg_writer.hpp"
#include "tests/support/shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// The disk's bytes read piece by piece through `locate`, as the readers will read them.
Bytes read_disk(const VhdDisk& disk, const Bytes& file) {
    Bytes out;
    for (std::uint64_t at = 0; at < disk.disk_bytes;) {
        const auto piece = disk.locate(at);
        EXPECT_GT(piece.length, 0U);
        if (piece.length == 0)
            break;
        if (!piece.file_offset) {
            out.insert(out.end(), piece.length, 0);
        } else {
            for (std::uint64_t i = 0; i < piece.length; ++i) {
                const std::uint64_t from = *piece.file_offset + i;
                out.push_back(from < file.size() ? file[from] : 0);
            }
        }
        at += piece.length;
    }
    return out;
}

// A whole disk of 24 MiB: an MBR with one FAT16 partition, files written in it, the rest of
// the disk left as holes so a dynamic VHD leaves blocks unallocated.
std::string make_disk(const testing::ScratchDir& dir) {
    const auto volume = dir.file("volume.img");
    const auto disk = dir.file("disk.img");
    shell_output("mkfs.fat -C -F 16 " + shell_quoted(volume) + " 16384 >/dev/null");
    std::mt19937 generator(3);
    std::string noise(300000, '\0');
    for (auto& c : noise)
        c = static_cast<char>(generator());
    std::ofstream(dir.file("noise.bin"), std::ios::binary) << noise;
    shell_output("mcopy -i " + shell_quoted(volume) + " " + shell_quoted(dir.file("noise.bin")) +
                 " ::NOISE.BIN");
    // The MBR: one FAT16 partition from sector 2048, then the volume in its place.
    std::string mbr(512, '\0');
    const auto table = testing::partition_table({{0x80, 0x06, 2048, 32768}});
    std::copy(table.begin(), table.end(), mbr.begin() + 446);
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    std::ofstream(disk, std::ios::binary) << mbr;
    shell_output("truncate -s 24M " + shell_quoted(disk) + " && dd if=" + shell_quoted(volume) +
                 " of=" + shell_quoted(disk) + " bs=512 seek=2048 conv=notrunc,sparse status=none");
    return disk;
}

class FromQemuImg : public ::testing::TestWithParam<const char*> {};

TEST_P(FromQemuImg, MapsBackToTheRawDisk) {
    testing::ScratchDir dir("morvile-vhd-");
    const auto raw = make_disk(dir);
    const auto vhd = dir.file("disk.vhd");
    shell_output("qemu-img convert -f raw -O vpc -o " + std::string(GetParam()) + " " +
                 shell_quoted(raw) + " " + shell_quoted(vhd));
    const auto file = read_byte_vector(vhd);
    ASSERT_TRUE(looks_like_vhd(ImageView::of_borrowed(file)));
    const auto disk = decode_vhd(ImageView::of_borrowed(file));
    ASSERT_TRUE(disk) << disk.reason();
    const auto expected = read_byte_vector(raw);
    // qemu-img rounds the disk up to whole cylinders of its geometry: the rest reads as zeros.
    ASSERT_GE(disk->disk_bytes, expected.size());
    const auto read = read_disk(*disk, file);
    EXPECT_TRUE(Bytes(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(expected.size())) ==
                expected);
    EXPECT_TRUE(std::all_of(read.begin() + static_cast<std::ptrdiff_t>(expected.size()), read.end(),
                            [](std::uint8_t b) { return b == 0; }));
    // The same bytes through the disk's view, in reads that cross blocks and holes.
    const auto view = vhd_disk_view(ImageView::of_borrowed(file), *disk);
    ASSERT_EQ(view.size(), disk->disk_bytes);
    ReadBuffer buffer;
    Bytes through_view;
    for (std::uint64_t at = 0; at < view.size();) {
        const auto piece = view.read(at, 3 * 65536 + 512, buffer);
        ASSERT_FALSE(piece.empty());
        through_view.insert(through_view.end(), piece.begin(), piece.end());
        at += piece.size();
    }
    EXPECT_TRUE(through_view == read);
    if (disk->dynamic) {
        EXPECT_TRUE(std::count(disk->table.begin(), disk->table.end(), VhdDisk::unallocated) > 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Vhd, FromQemuImg,
                         ::testing::Values("subformat=fixed", "subformat=dynamic",
                                           "subformat=fixed,force_size=on",
                                           "subformat=dynamic,force_size=on"),
                         [](const auto& test) {
                             std::string name = test.param;
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

void set_be(Bytes& b, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        b[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

void fix_checksum(Bytes& b, std::size_t start, std::size_t length, std::size_t at) {
    std::uint32_t sum = 0;
    for (std::size_t i = start; i < start + length; ++i)
        if (i < start + at || i >= start + at + 4)
            sum += b[i];
    set_be(b, start + at, ~sum, 4);
}

TEST(Vhd, DamagedFilesGiveTheirReason) {
    testing::ScratchDir dir("morvile-vhd-bad-");
    const auto raw = dir.file("small.img");
    shell_output("mkfs.fat -C " + shell_quoted(raw) + " 1440 >/dev/null");
    shell_output("qemu-img convert -f raw -O vpc -o subformat=dynamic " + shell_quoted(raw) + " " +
                 shell_quoted(dir.file("d.vhd")));
    shell_output("qemu-img convert -f raw -O vpc -o subformat=fixed " + shell_quoted(raw) + " " +
                 shell_quoted(dir.file("f.vhd")));
    const auto dynamic = read_byte_vector(dir.file("d.vhd"));
    const auto fixed = read_byte_vector(dir.file("f.vhd"));
    ASSERT_TRUE(decode_vhd(ImageView::of_borrowed(dynamic)));
    ASSERT_TRUE(decode_vhd(ImageView::of_borrowed(fixed)));
    const std::size_t end = dynamic.size() - 512;
    struct Case {
        const char* what;
        bool fixed;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"footer check sum", true, [](Bytes& b) { b[b.size() - 512 + 40] ^= 1; },
         "damaged VHD footer check sum"},
        {"no footer", true, [](Bytes& b) { b[b.size() - 512] = 'X'; }, "no VHD footer"},
        {"differencing", true,
         [](Bytes& b) {
             set_be(b, b.size() - 512 + 60, 4, 4);
             fix_checksum(b, b.size() - 512, 512, 64);
         },
         "differencing VHD disks are not supported"},
        {"disk type 9", true,
         [](Bytes& b) {
             set_be(b, b.size() - 512 + 60, 9, 4);
             fix_checksum(b, b.size() - 512, 512, 64);
         },
         "unknown VHD disk type 9"},
        {"shorter than its disk", true,
         [](Bytes& b) {
             set_be(b, b.size() - 512 + 48, std::uint64_t{1} << 40, 8);
             fix_checksum(b, b.size() - 512, 512, 64);
         },
         "VHD file shorter than its disk"},
        {"header check sum", false, [](Bytes& b) { b[512 + 40] ^= 1; },
         "damaged VHD dynamic disk header check sum"},
        {"header cookie", false, [](Bytes& b) { b[512] = 'X'; }, "damaged VHD dynamic disk header"},
        {"table outside", false,
         [](Bytes& b) {
             set_be(b, 512 + 16, std::uint64_t{1} << 40, 8);
             fix_checksum(b, 512, 1024, 36);
         },
         "VHD block table outside the file"},
        {"table too short", false,
         [](Bytes& b) {
             set_be(b, 512 + 28, 0, 4);
             fix_checksum(b, 512, 1024, 36);
         },
         "VHD block table shorter than its disk"},
        {"block size 3", false,
         [](Bytes& b) {
             set_be(b, 512 + 32, 3, 4);
             fix_checksum(b, 512, 1024, 36);
         },
         "damaged VHD dynamic disk header"},
    };
    for (const auto& c : cases) {
        auto bytes = c.fixed ? fixed : dynamic;
        c.damage(bytes);
        const auto decoded = decode_vhd(ImageView::of_borrowed(bytes));
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_EQ(decoded.reason(), c.reason) << c.what;
    }
    // A dynamic disk whose footer at the end is damaged reads by the copy at its start.
    auto bytes = dynamic;
    bytes[end + 40] ^= 1;
    EXPECT_TRUE(decode_vhd(ImageView::of_borrowed(bytes)));
}

Bytes make_iso(const testing::ScratchDir& dir) {
    std::ofstream(dir.file("README.TXT")) << "read me\n";
    shell_output("mkdir -p " + shell_quoted(dir.file("src/SUB")) + " && cp " +
                 shell_quoted(dir.file("README.TXT")) + " " + shell_quoted(dir.file("src/SUB")) +
                 " && genisoimage -quiet -o " + shell_quoted(dir.file("disc.iso")) + " " +
                 shell_quoted(dir.file("src")));
    return read_byte_vector(dir.file("disc.iso"));
}

struct NrgCase {
    int version;
    bool dao;
    std::uint32_t sector_bytes;
    bool audio_first;
};

class NrgLayouts : public ::testing::TestWithParam<NrgCase> {};

TEST_P(NrgLayouts, NameTheDataTrack) {
    testing::ScratchDir dir("morvile-nrg-");
    const auto iso = make_iso(dir);
    const auto p = GetParam();
    const auto file = testing::nrg_image(iso, {p.version, p.dao, p.sector_bytes, p.audio_first});
    ASSERT_TRUE(looks_like_nrg(ImageView::of_borrowed(file)));
    const auto tracks = decode_nrg(ImageView::of_borrowed(file));
    ASSERT_TRUE(tracks) << tracks.reason();
    ASSERT_EQ(tracks->size(), p.audio_first ? 2U : 1U);
    const auto& data = tracks->back();
    EXPECT_EQ(data.sector_bytes, p.sector_bytes);
    const std::size_t sectors = iso.size() / 2048;
    EXPECT_EQ(data.end - data.start, sectors * p.sector_bytes);
    // Sector 16's user data is the ISO's: "CD001" after its type byte.
    const std::size_t header = p.sector_bytes == 2352 ? 16 : p.sector_bytes == 2336 ? 8 : 0;
    const std::size_t at = data.start + 16 * p.sector_bytes + header;
    EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 2048),
                           iso.begin() + 16 * 2048));
}

INSTANTIATE_TEST_SUITE_P(
    Nrg, NrgLayouts,
    ::testing::Values(NrgCase{1, true, 2048, false}, NrgCase{2, true, 2048, false},
                      NrgCase{1, false, 2048, false}, NrgCase{2, false, 2352, false},
                      NrgCase{2, true, 2352, true}, NrgCase{1, true, 2336, false},
                      NrgCase{2, false, 2336, true}),
    [](const auto& test) {
        return "v" + std::to_string(test.param.version) + (test.param.dao ? "dao" : "tao") +
               std::to_string(test.param.sector_bytes) + (test.param.audio_first ? "audio" : "");
    });

// A second program's reading of the writer's images: nrg2iso takes the data of a disc of
// 2048-byte sectors as lying after the 150-sector pregap, 307,200 bytes in, which is where the
// writer puts it and where the reader finds it.
TEST(Nrg, TheDataTrackIsWhereNrg2isoReadsIt) {
    testing::ScratchDir dir("morvile-nrg2iso-");
    const auto iso = make_iso(dir);
    for (const int version : {1, 2})
        for (const bool dao : {true, false}) {
            SCOPED_TRACE(std::to_string(version) + (dao ? " dao" : " tao"));
            const auto file = testing::nrg_image(iso, {version, dao, 2048, false});
            const auto nrg = dir.path() / "disc.nrg", out = dir.path() / "disc.iso";
            std::ofstream(nrg, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()),
                       static_cast<std::streamsize>(file.size()));
            std::filesystem::remove(out);
            testing::shell_output("nrg2iso " + testing::shell_quoted(nrg.string()) + " " +
                                  testing::shell_quoted(out.string()) + " >/dev/null");
            const auto read_back = testing::read_byte_vector(out);
            ASSERT_GE(read_back.size(), iso.size());
            EXPECT_TRUE(std::equal(iso.begin(), iso.end(), read_back.begin()));
            const auto tracks = decode_nrg(ImageView::of_borrowed(file));
            ASSERT_TRUE(tracks) << tracks.reason();
            EXPECT_EQ(tracks->back().start, 307200u);
        }
}

TEST(Nrg, DamagedFilesGiveTheirReason) {
    testing::ScratchDir dir("morvile-nrg-bad-");
    const auto iso = make_iso(dir);
    const auto good = testing::nrg_image(iso, {});
    ASSERT_TRUE(decode_nrg(ImageView::of_borrowed(good)));
    const std::size_t chain = good.size() - 12;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"no footer", [&](Bytes& b) { b[chain] = 'X'; }, "no Nero footer"},
        {"chain outside", [&](Bytes& b) { set_be(b, chain + 4, std::uint64_t{1} << 40, 8); },
         "damaged Nero chunk list"},
        {"chunk too long",
         [&](Bytes& b) {
             const std::size_t first = static_cast<std::size_t>(iso.size() + 150 * 2048);
             set_be(b, first + 4, 0x7FFFFFFF, 4);
         },
         "damaged Nero chunk list"},
        {"no end", [&](Bytes& b) { cut_bytes(b, b.size() - 12 - 8); }, "no Nero footer"},
        {"track outside",
         [&](Bytes& b) {
             // The DAOX entry's end offset, past the file.
             const std::size_t first = static_cast<std::size_t>(iso.size() + 150 * 2048);
             const std::size_t dao = first + 8 + 32;
             set_be(b, dao + 8 + 22 + 18 + 16, std::uint64_t{1} << 40, 8);
         },
         "Nero image names no track"},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        const auto decoded = decode_nrg(ImageView::of_borrowed(bytes));
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_EQ(decoded.reason(), c.reason) << c.what;
    }
}

} // namespace
} // namespace morvile
