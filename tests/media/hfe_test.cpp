// The HFE reader against the format's description: the CRC of floppy fields gives the worked
// examples' values, and a track of the tests' writer (made from the same description; no Debian
// package writes HFE) decodes to its sectors, whatever their order, with a damaged address left
// out and damaged data kept.
#include "media/hfe_image.hpp"

#include "tests/support/hfe_writer.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace morvile {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Hfe, FieldCrcGivesTheWorkedExamples) {
    // The address field of cylinder 0, head 0, sector 1, 512 bytes, behind its sync marks.
    const Bytes address{0xA1, 0xA1, 0xA1, 0xFE, 0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(floppy_crc(address), 0xCA6F);
    // CRC-16-CCITT's check value.
    constexpr std::string_view check = "123456789";
    EXPECT_EQ(
        floppy_crc(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
        0x29B1);
}

// A floppy of 2 cylinders, 2 heads and 9 sectors, each sector filled with its own number, from 1.
Bytes numbered_floppy() {
    Bytes raw(2 * 2 * 9 * 512);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::uint8_t>(i / 512 + 1);
    return raw;
}

TEST(Hfe, TracksDecodeToTheirSectorsInAnyOrder) {
    const auto raw = numbered_floppy();
    for (const int interleave : {1, 2, 4}) {
        testing::HfeGeometry geometry{2, 2, 9, 1, interleave};
        const auto image = decode_hfe(testing::hfe_image(raw, geometry));
        ASSERT_TRUE(image) << image.reason();
        EXPECT_TRUE(*image == raw) << "interleave " << interleave;
    }
}

TEST(Hfe, DamageIsLeftOutOrKeptAsADriveWouldRead) {
    const auto raw = numbered_floppy();
    const testing::HfeGeometry geometry{2, 2, 9, 1, 1};
    auto file = testing::hfe_image(raw, geometry);
    // The file's first track starts at block 2; its side 0 cells are the first 256 bytes of each
    // block, and its data cells the odd bits of each byte. A cell flipped inside the first sector's
    // data (past its address and gap) changes its data; one flipped in its address (the first field
    // after the gaps) loses the sector.
    const auto track = testing::mfm_track(raw, geometry, 0, 0);
    const std::size_t gaps = (80 + 50 + 12 + 3) * 2; // bytes of cells before the address mark
    const auto side0 = [](std::size_t at) { return 1024 + at / 256 * 512 + at % 256; };
    auto data_damaged = file;
    data_damaged[side0(gaps + (1 + 6 + 22 + 12 + 3 + 1 + 100) * 2)] ^= 0x20;
    const auto kept = decode_hfe(data_damaged);
    ASSERT_TRUE(kept) << kept.reason();
    EXPECT_NE(Bytes(kept->begin(), kept->begin() + 512), Bytes(raw.begin(), raw.begin() + 512));
    EXPECT_TRUE(std::equal(raw.begin() + 512, raw.end(), kept->begin() + 512));
    auto address_damaged = file;
    address_damaged[side0(gaps + 4 * 2)] ^= 0x20;
    const auto lost = decode_hfe(address_damaged);
    ASSERT_TRUE(lost) << lost.reason();
    EXPECT_TRUE(std::all_of(lost->begin(), lost->begin() + 512, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::equal(raw.begin() + 512, raw.end(), lost->begin() + 512));
    ASSERT_GT(track.size(), gaps);
}

TEST(Hfe, FilesThatCannotBeReadGiveTheirReason) {
    const auto file = testing::hfe_image(numbered_floppy(), {2, 2, 9, 1, 1});
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;
    };
    auto v3 = file;
    std::copy_n("HXCHFEV3", 8, v3.begin());
    auto fm = file;
    fm[11] = 2;
    auto list = file;
    list[18] = 0xFF;
    const Case cases[] = {
        {"version 3", v3, "HFE version 3 is not read"},
        {"FM", fm, "HFE tracks of another encoding than IBM MFM are not read"},
        {"track list", list, "HFE track list outside the file"},
        {"cut", Bytes(file.begin(), file.begin() + 1500), "HFE track 0 outside the file"},
        {"header", Bytes(file.begin(), file.begin() + 12), "damaged HFE header"},
    };
    for (const Case& c : cases) {
        const auto image = decode_hfe(c.bytes);
        ASSERT_FALSE(image) << c.name;
        EXPECT_EQ(image.reason(), c.reason) << c.name;
    }
}

} // namespace
} // namespace morvile
