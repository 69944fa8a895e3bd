// Writing Nero images around ISO images, for the CD reader's tests.
#include "tests/support/nrg_writer.hpp"

#include <string_view>

namespace morvile::testing {
namespace {

constexpr std::size_t user_bytes = 2048;

struct Out {
    std::vector<std::uint8_t> bytes;
    void be(std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void id(std::string_view name) { bytes.insert(bytes.end(), name.begin(), name.end()); }
    void zeros(std::size_t count) { bytes.insert(bytes.end(), count, 0); }
};

void raw_sector(Out& out, std::span<const std::uint8_t> data, std::uint32_t sector_bytes,
                std::size_t lba, std::size_t pregap_sectors) {
    if (sector_bytes == 2352) {
        out.bytes.push_back(0);
        out.bytes.insert(out.bytes.end(), 10, 0xFF);
        out.bytes.push_back(0);
        const std::size_t frames = lba + pregap_sectors;
        const auto bcd = [](std::size_t v) {
            return static_cast<std::uint8_t>(v / 10 * 16 + v % 10);
        };
        out.bytes.push_back(bcd(frames / 75 / 60));
        out.bytes.push_back(bcd(frames / 75 % 60));
        out.bytes.push_back(bcd(frames % 75));
        out.bytes.push_back(1); // mode 1
    } else if (sector_bytes == 2336) {
        // Mode 2 form 1 subheader, twice: file, channel, submode (data), coding.
        for (int copy = 0; copy < 2; ++copy) {
            out.bytes.push_back(0);
            out.bytes.push_back(0);
            out.bytes.push_back(0x08);
            out.bytes.push_back(0);
        }
    }
    out.bytes.insert(out.bytes.end(), data.begin(), data.end());
    out.zeros(user_bytes - data.size());
    if (sector_bytes == 2352)
        out.zeros(2352 - 16 - user_bytes);
    else if (sector_bytes == 2336)
        out.zeros(2336 - 8 - user_bytes);
}

} // namespace

std::vector<std::uint8_t> nrg_image(std::span<const std::uint8_t> iso, const NrgLayout& layout) {
    Out out;
    const bool v2 = layout.version == 2;
    const int width = v2 ? 8 : 4;
    const std::size_t pregap_sectors = layout.gap_sectors;
    std::uint64_t audio_start = 0, audio_end = 0;
    if (layout.audio_first) {
        out.zeros(pregap_sectors * 2352); // the audio track's pregap
        audio_start = out.bytes.size();
        out.zeros(std::size_t{layout.gap_sectors} * 2352);
        audio_end = out.bytes.size();
    }
    const std::uint64_t pregap_at = out.bytes.size();
    out.zeros(pregap_sectors * layout.sector_bytes);
    const std::uint64_t start = out.bytes.size();
    const std::size_t sectors = (iso.size() + user_bytes - 1) / user_bytes;
    for (std::size_t s = 0; s < sectors; ++s) {
        const std::size_t from = s * user_bytes;
        raw_sector(out, iso.subspan(from, std::min(user_bytes, iso.size() - from)),
                   layout.sector_bytes, s, pregap_sectors);
    }
    const std::uint64_t end = out.bytes.size();
    const std::uint64_t chain = out.bytes.size();
    const int tracks = layout.audio_first ? 2 : 1;
    // A cue chunk of zeros stands where a real one lies; the readers of this format use the
    // track chunk.
    out.id(v2 ? "CUEX" : "CUES");
    out.be(16 * static_cast<std::uint64_t>(tracks + 1), 4);
    out.zeros(16 * static_cast<std::size_t>(tracks + 1));
    const std::uint32_t data_mode = layout.sector_bytes == 2048   ? 0
                                    : layout.sector_bytes == 2336 ? 3
                                                                  : 6;
    if (layout.disc_at_once) {
        const std::size_t entry = v2 ? 42 : 30;
        out.id(v2 ? "DAOX" : "DAOI");
        const std::size_t length = 22 + entry * static_cast<std::size_t>(tracks);
        out.be(length, 4);
        out.be(length, 4); // its length again, as Nero writes it (little-endian there)
        out.zeros(14);     // UPC
        out.be(layout.sector_bytes == 2048 ? 0 : 0x2001, 2);
        out.bytes.push_back(1);
        out.bytes.push_back(static_cast<std::uint8_t>(tracks));
        const auto track_entry = [&](std::uint32_t size, std::uint32_t mode, std::uint64_t index0,
                                     std::uint64_t index1, std::uint64_t track_end) {
            out.zeros(12); // ISRC
            out.be(size, 2);
            out.be(mode, 2);
            out.zeros(2);
            out.be(index0, width);
            out.be(index1, width);
            out.be(track_end, width);
        };
        if (layout.audio_first)
            track_entry(2352, 7, 0, audio_start, audio_end);
        track_entry(layout.sector_bytes, data_mode << 8, pregap_at, start, end);
    } else {
        const std::size_t entry = v2 ? 32 : 20;
        out.id(v2 ? "ETN2" : "ETNF");
        out.be(entry * static_cast<std::size_t>(tracks), 4);
        const auto track_entry = [&](std::uint64_t offset, std::uint64_t length, std::uint32_t mode,
                                     std::uint32_t lba) {
            out.be(offset, width);
            out.be(length, width);
            out.be(mode, 4);
            out.be(lba, 4);
            out.be(0, width);
        };
        if (layout.audio_first)
            track_entry(audio_start, audio_end - audio_start, 7, 0);
        track_entry(start, end - start, data_mode, layout.audio_first ? 2 * layout.gap_sectors : 0);
    }
    out.id("SINF");
    out.be(4, 4);
    out.be(static_cast<std::uint64_t>(tracks), 4);
    out.id("MTYP");
    out.be(4, 4);
    out.be(1, 4);
    out.id("END!");
    out.be(0, 4);
    out.id(v2 ? "NER5" : "NERO");
    out.be(chain, width);
    return out.bytes;
}

} // namespace morvile::testing
