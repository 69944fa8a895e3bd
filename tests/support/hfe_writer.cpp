// The tests' HFE writer: MFM encoding of IBM tracks and the HFE file's blocks.
#include "tests/support/hfe_writer.hpp"

#include <algorithm>
#include <cstring>

namespace morvile::testing {
namespace {

constexpr std::size_t sector_bytes = 512;
constexpr std::uint8_t size_code = 2;

// The CRC-16-CCITT of IBM floppy fields, from 0xFFFF.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0xFFFF) {
    for (const std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ b << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

// MFM cells, appended one at a time, least significant bit of each byte first.
class CellWriter {
public:
    void cell(bool one) {
        if (count_ % 8 == 0)
            bytes_.push_back(0);
        if (one)
            bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | 1 << (count_ % 8));
        ++count_;
    }
    // A data byte: each bit a clock cell (1 between two zeros) and the bit.
    void byte(std::uint8_t value) {
        for (int k = 7; k >= 0; --k) {
            const bool bit = (value >> k) & 1;
            cell(!bit && !last_);
            cell(bit);
            last_ = bit;
        }
    }
    void bytes(std::size_t count, std::uint8_t value) {
        for (std::size_t i = 0; i < count; ++i)
            byte(value);
    }
    // The A1 sync mark with its missing clock: the cells 0100010010001001.
    void sync() {
        for (int k = 15; k >= 0; --k)
            cell((0x4489 >> k) & 1);
        last_ = true;
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t count_ = 0;
    bool last_ = false;
};

void field(CellWriter& out, std::uint8_t mark, std::span<const std::uint8_t> bytes) {
    out.bytes(12, 0x00);
    for (int i = 0; i < 3; ++i)
        out.sync();
    out.byte(mark);
    for (const std::uint8_t b : bytes)
        out.byte(b);
    const std::uint8_t head[4] = {0xA1, 0xA1, 0xA1, mark};
    const std::uint16_t crc = crc16(bytes, crc16(head));
    out.byte(static_cast<std::uint8_t>(crc >> 8));
    out.byte(static_cast<std::uint8_t>(crc & 0xFF));
}

} // namespace

std::vector<std::uint8_t> mfm_track(std::span<const std::uint8_t> raw, const HfeGeometry& g,
                                    int cylinder, int head) {
    CellWriter out;
    out.bytes(80, 0x4E);
    out.bytes(50, 0x4E);
    std::vector<int> order(static_cast<std::size_t>(g.sectors), -1);
    for (int s = 0, at = 0; s < g.sectors; ++s) {
        while (order[static_cast<std::size_t>(at)] != -1)
            at = (at + 1) % g.sectors;
        order[static_cast<std::size_t>(at)] = s;
        at = (at + g.interleave) % g.sectors;
    }
    for (const int s : order) {
        const std::uint8_t id[4] = {static_cast<std::uint8_t>(cylinder),
                                    static_cast<std::uint8_t>(head),
                                    static_cast<std::uint8_t>(g.first_sector + s), size_code};
        field(out, 0xFE, id);
        out.bytes(22, 0x4E);
        const std::size_t at =
            ((static_cast<std::size_t>(cylinder) * g.heads + head) * g.sectors + s) * sector_bytes;
        field(out, 0xFB, raw.subspan(at, sector_bytes));
        out.bytes(54, 0x4E);
    }
    out.bytes(200, 0x4E);
    return out.take();
}

std::vector<std::uint8_t> hfe_image(std::span<const std::uint8_t> raw, const HfeGeometry& g) {
    std::vector<std::uint8_t> file(1024, 0xFF);
    std::memcpy(file.data(), "HXCPICFE", 8);
    file[8] = 0;
    file[9] = static_cast<std::uint8_t>(g.cylinders);
    file[10] = static_cast<std::uint8_t>(g.heads);
    file[11] = 0; // IBM MFM
    const int rate = g.sectors > 10 ? 500 : 250;
    file[12] = static_cast<std::uint8_t>(rate & 0xFF);
    file[13] = static_cast<std::uint8_t>(rate >> 8);
    file[14] = 0;
    file[15] = 0;
    file[16] = 7; // a generic Shugart drive
    file[18] = 1; // the track list in block 1
    file[19] = 0;
    std::fill(file.begin() + 512, file.end(), 0);
    for (int c = 0; c < g.cylinders; ++c) {
        std::vector<std::vector<std::uint8_t>> sides;
        for (int h = 0; h < 2; ++h)
            sides.push_back(h < g.heads ? mfm_track(raw, g, c, h) : std::vector<std::uint8_t>());
        const std::size_t side_bytes = std::max(sides[0].size(), sides[1].size());
        const std::size_t blocks = (side_bytes + 255) / 256;
        const std::size_t offset = file.size() / 512;
        const std::size_t list = 512 + static_cast<std::size_t>(c) * 4;
        file[list] = static_cast<std::uint8_t>(offset & 0xFF);
        file[list + 1] = static_cast<std::uint8_t>(offset >> 8);
        file[list + 2] = static_cast<std::uint8_t>((side_bytes * 2) & 0xFF);
        file[list + 3] = static_cast<std::uint8_t>((side_bytes * 2) >> 8);
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t h = 0; h < 2; ++h)
                for (std::size_t k = 0; k < 256; ++k) {
                    const std::size_t at = b * 256 + k;
                    file.push_back(at < sides[h].size() ? sides[h][at] : 0x55);
                }
    }
    return file;
}

} // namespace morvile::testing
