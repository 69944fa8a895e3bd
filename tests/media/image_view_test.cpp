// The image view every reader reads through: windows clipped to their view, memory and buffered
// sources, and the user data of raw CD sectors gathered across sector edges and short reads.
#include "media/image_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace morvile {
namespace {

// Bytes numbered 0, 1, 2, ... (mod 251, so no run of 256 repeats).
std::vector<std::uint8_t> numbered(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

// A source that copies into the reader's buffer, as a file does, and fails after `good` bytes.
class BufferedSource final : public ByteSource {
public:
    BufferedSource(std::vector<std::uint8_t> bytes, std::uint64_t good)
        : bytes_(std::move(bytes)), good_(good) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length,
                                       ReadBuffer& buffer) const override {
        const std::uint64_t end = std::min<std::uint64_t>(offset + length, good_);
        const std::size_t got = end > offset ? static_cast<std::size_t>(end - offset) : 0;
        std::uint8_t* room = buffer.room(length);
        std::memcpy(room, bytes_.data() + offset, got);
        return {room, got};
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t good_;
};

std::vector<std::uint8_t> read_all(const ImageView& view, std::uint64_t offset,
                                   std::size_t length) {
    ReadBuffer buffer;
    const auto bytes = view.read(offset, length, buffer);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                std::size_t length) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + length)};
}

TEST(ImageView, WindowsAreClippedToTheirView) {
    const auto bytes = numbered(1000);
    const auto whole = ImageView::of_memory(bytes);
    const auto part = whole.range(100, 300);
    const auto inner = part.range(50);
    struct Case {
        const char* name;
        ImageView view;
        std::uint64_t offset;
        std::size_t length;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"whole", whole, 990, 100, slice(bytes, 990, 10)},
        {"range", part, 0, 10, slice(bytes, 100, 10)},
        {"range end", part, 290, 100, slice(bytes, 390, 10)},
        {"past range", part, 300, 1, {}},
        {"range of range", inner, 0, 1000, slice(bytes, 150, 250)},
        {"range past end", whole.range(2000, 5), 0, 5, {}},
        {"empty view", ImageView(), 0, 5, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_all(c.view, c.offset, c.length), c.expected) << c.name;
    EXPECT_EQ(part.size(), 300u);
    EXPECT_EQ(inner.size(), 250u);
    EXPECT_EQ(whole.range(2000).size(), 0u);
}

TEST(ImageView, BuffersStartOnAPage) {
    ReadBuffer buffer;
    for (const std::size_t length : {1u, 4097u, 3u << 20})
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.room(length)) % ReadBuffer::alignment,
                  0u);
}

// Raw sectors whose user data is the numbered bytes; the header and error-code bytes are 0xEE.
std::vector<std::uint8_t> raw_track(const std::vector<std::uint8_t>& user, std::uint32_t header,
                                    std::size_t lead = 0) {
    const std::size_t sectors = user.size() / DataTrack::user_bytes;
    std::vector<std::uint8_t> raw(lead + sectors * DataTrack::raw_sector_bytes, 0xEE);
    for (std::size_t s = 0; s < sectors; ++s)
        std::copy_n(user.begin() + static_cast<std::ptrdiff_t>(s * DataTrack::user_bytes),
                    DataTrack::user_bytes,
                    raw.begin() + static_cast<std::ptrdiff_t>(
                                      lead + s * DataTrack::raw_sector_bytes + header));
    return raw;
}

TEST(ImageView, RawTracksGiveTheirUserDataAcrossSectors) {
    const auto user = numbered(5 * DataTrack::user_bytes);
    for (const std::uint32_t header :
         {DataTrack::mode1_data_offset, DataTrack::mode2_data_offset}) {
        const auto raw = raw_track(user, header, 4704);
        DataTrack track;
        track.start = 4704;
        track.sector_bytes = DataTrack::raw_sector_bytes;
        track.data_offset = header;
        // The same bytes from memory (spans of it) and from a buffered source (moved in place).
        const ImageView views[] = {
            ImageView::of_memory(raw).user_data(track),
            ImageView(std::make_shared<BufferedSource>(raw, raw.size())).user_data(track)};
        for (const auto& view : views) {
            EXPECT_EQ(view.size(), user.size());
            for (const auto& [offset, length] : std::vector<std::pair<std::size_t, std::size_t>>{
                     {0, 2048}, {100, 5000}, {2047, 2}, {4096, 6144}, {10000, 1000}, {0, 20000}}) {
                const std::size_t got = std::min(length, user.size() - offset);
                EXPECT_EQ(read_all(view, offset, length), slice(user, offset, got))
                    << header << " " << offset << " " << length;
            }
        }
    }
}

TEST(ImageView, RawTracksStopAtAReadErrorWithTheBytesBeforeIt) {
    const auto user = numbered(3 * DataTrack::user_bytes);
    const auto raw = raw_track(user, DataTrack::mode1_data_offset);
    DataTrack track;
    track.sector_bytes = DataTrack::raw_sector_bytes;
    track.data_offset = DataTrack::mode1_data_offset;
    // The source fails 100 bytes into the second sector's user data.
    const auto view = ImageView(std::make_shared<BufferedSource>(raw, DataTrack::raw_sector_bytes +
                                                                          track.data_offset + 100))
                          .user_data(track);
    EXPECT_EQ(read_all(view, 1000, 4000), slice(user, 1000, 1048 + 100));
}

// A raw image cut short in its last sector is read to that sector's end while the sector's user
// data is whole; its error codes are never read anyway.
TEST(ImageView, RawTracksEndWithTheLastSectorWhoseUserDataIsWhole) {
    const auto user = numbered(2 * DataTrack::user_bytes);
    struct Case {
        std::uint32_t header;
        std::size_t cut; // bytes taken off the image's end
        std::size_t sectors;
    };
    // Mode 1 keeps 288 bytes of error codes after the user data, mode 2 form 1 280.
    const Case cases[] = {
        {DataTrack::mode1_data_offset, 0, 2},   {DataTrack::mode1_data_offset, 1, 2},
        {DataTrack::mode1_data_offset, 288, 2}, {DataTrack::mode1_data_offset, 289, 1},
        {DataTrack::mode2_data_offset, 280, 2}, {DataTrack::mode2_data_offset, 281, 1},
    };
    for (const Case& c : cases) {
        auto raw = raw_track(user, c.header);
        raw.erase(raw.end() - static_cast<std::ptrdiff_t>(c.cut), raw.end());
        DataTrack track;
        track.sector_bytes = DataTrack::raw_sector_bytes;
        track.data_offset = c.header;
        const auto view = ImageView::of_memory(raw).user_data(track);
        EXPECT_EQ(view.size(), c.sectors * DataTrack::user_bytes) << c.header << " " << c.cut;
        EXPECT_EQ(read_all(view, 0, 2 * DataTrack::user_bytes),
                  slice(user, 0, c.sectors * DataTrack::user_bytes))
            << c.header << " " << c.cut;
    }
}

} // namespace
} // namespace morvile
