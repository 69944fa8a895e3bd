// The text descriptors' parsers on the shapes that real files take and the writers of the
// program tests do not write: CloneCD sections in any case with hexadecimal numbers, a track
// ended by the next, cdrdao toc names holding "//" and escapes, FILE starts and lengths.
#include "media/ccd_sheet.hpp"
#include "media/toc_sheet.hpp"

#include <gtest/gtest.h>

namespace morvile::testing {
namespace {

TEST(CcdSheet, TracksAreReadFromTheirSectionsInAnyCase) {
    const auto tracks = parse_ccd_sheet("\xEF\xBB\xBF[CloneCD]\r\nVersion=3\r\n"
                                        "[track 1]\r\nmode=0\r\nindex 1=0\r\n"
                                        "[TRACK 2]\r\nMODE = 2\r\nINDEX 0=0x12C\r\n"
                                        "[TRACK 3]\r\nMODE=1\r\nINDEX 1=1000\r\n"
                                        "[Entry 0]\r\nPoint=0xa0\r\n");
    ASSERT_TRUE(tracks) << tracks.reason();
    ASSERT_EQ(tracks->size(), 2U);
    EXPECT_EQ((*tracks)[0].start, 300U * 2352);
    EXPECT_EQ((*tracks)[0].end, 1000U * 2352); // where the next track starts
    EXPECT_EQ((*tracks)[1].start, 1000U * 2352);
    EXPECT_EQ((*tracks)[1].end, ImageView::to_the_end);
    EXPECT_EQ((*tracks)[1].sector_bytes, 2352U);
}

TEST(TocSheet, NamesStartsAndLengthsAreReadByTheGrammar) {
    const auto tracks =
        parse_toc_sheet("// a comment\nCD_ROM_XA\nCATALOG \"0000000000000\"\n"
                        "TRACK MODE2_FORM_MIX // the data\n  NO COPY\n  ISRC \"DEABC0000001\"\n"
                        "  ZERO MODE2_FORM_MIX 00:00:10\n  START\n"
                        "  FILE \"a//b \\\"c\\\"\\101.bin\" #100 00:00:02 00:01:00\n"
                        "TRACK MODE1 RW_RAW\n  DATAFILE \"second.bin\" 4288\n"
                        "TRACK AUDIO\n  FILE \"audio.bin\" 0\n");
    ASSERT_TRUE(tracks) << tracks.reason();
    ASSERT_EQ(tracks->size(), 2U);
    EXPECT_EQ((*tracks)[0].file, "a//b \"c\"A.bin");
    EXPECT_EQ((*tracks)[0].track.sector_bytes, 2336U);
    // Index 1 after ten frames of zeros no file holds: the file's data from its start, which is
    // byte 100 and two frames in.
    EXPECT_EQ((*tracks)[0].track.start, 100U + 2 * 2336);
    EXPECT_EQ((*tracks)[0].track.end, 100U + 2 * 2336 + 75 * 2336);
    EXPECT_EQ((*tracks)[1].file, "second.bin");
    EXPECT_EQ((*tracks)[1].track.sector_bytes, 2048U + 96);
    EXPECT_EQ((*tracks)[1].track.end, 4288U);
    EXPECT_FALSE(parse_toc_sheet("CD_DA\nTRACK AUDIO\nFILE \"a.wav\" 0\n"));
    EXPECT_FALSE(parse_toc_sheet(std::string("TRACK MODE1\nDATAFILE \"a\0b\"\n", 27)));
}

} // namespace
} // namespace morvile::testing
