// Writing ECM files: the sectors that the format can rebuild are kept short.
#include "tests/support/ecm_writer.hpp"

#include "media/cd_sector.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace morvile::testing {
namespace {

using Sector = std::array<std::uint8_t, cd_sector::raw_bytes>;

Sector sector_at(const std::string& image, std::size_t at) {
    Sector s{};
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), s.size(), s.begin());
    return s;
}

void put_address(Sector& s, std::size_t lba) {
    const std::size_t frame = lba + 150;
    const auto bcd = [](std::size_t v) { return static_cast<std::uint8_t>(v / 10 * 16 + v % 10); };
    s[12] = bcd(frame / 75 / 60);
    s[13] = bcd(frame / 75 % 60);
    s[14] = bcd(frame % 75);
}

// The kind of record the sector takes: 1 mode 1, 2 mode 2 form 1, 3 form 2, 0 none.
int kind_of(const Sector& s) {
    Sector rebuilt = s;
    if (s[15] == 1) {
        complete_mode1_sector(rebuilt);
        return rebuilt == s ? 1 : 0;
    }
    if (s[15] != 2 || !std::equal(s.begin() + 16, s.begin() + 20, s.begin() + 20))
        return 0;
    put_cd_sync(rebuilt);
    if (!std::equal(rebuilt.begin(), rebuilt.begin() + 12, s.begin()))
        return 0;
    const bool form2 = (s[18] & 0x20) != 0;
    complete_mode2_sector(rebuilt, form2);
    return rebuilt == s ? (form2 ? 3 : 2) : 0;
}

struct Writer {
    std::string out = std::string("ECM\0", 4);
    int kind = -1;
    std::uint64_t count = 0;
    std::string stored;

    void record(int k, std::uint64_t n, const std::string& bytes) {
        std::uint64_t value = n - 1;
        auto c = static_cast<std::uint8_t>(((value & 0x1F) << 2) | static_cast<unsigned>(k));
        value >>= 5;
        while (true) {
            if (value != 0)
                c |= 0x80;
            out += static_cast<char>(c);
            if (value == 0)
                break;
            c = static_cast<std::uint8_t>(value & 0x7F);
            value >>= 7;
        }
        out += bytes;
    }
    void add(int k, const std::string& bytes) {
        if (k != kind && count != 0)
            flush();
        kind = k;
        ++count;
        stored += bytes;
    }
    void flush() {
        if (count != 0)
            record(kind, count, stored);
        count = 0;
        stored.clear();
    }
};

} // namespace

std::string mode1_sectors(const std::string& iso) {
    std::string out;
    for (std::size_t s = 0; s * 2048 < iso.size(); ++s) {
        Sector sector{};
        put_address(sector, s);
        std::copy_n(iso.begin() + static_cast<std::ptrdiff_t>(s * 2048),
                    std::min<std::size_t>(2048, iso.size() - s * 2048), sector.begin() + 16);
        complete_mode1_sector(sector);
        out.append(sector.begin(), sector.end());
    }
    return out;
}

std::string mode2_sectors(const std::string& iso, bool form2) {
    std::string out;
    for (std::size_t s = 0; s * 2048 < iso.size(); ++s) {
        Sector sector{};
        put_cd_sync(sector);
        put_address(sector, s);
        sector[15] = 2;
        for (const std::size_t copy : {16U, 20U})
            sector[copy + 2] = form2 ? 0x28 : 0x08; // data, and form 2 where it is
        std::copy_n(iso.begin() + static_cast<std::ptrdiff_t>(s * 2048),
                    std::min<std::size_t>(2048, iso.size() - s * 2048), sector.begin() + 24);
        complete_mode2_sector(sector, form2);
        out.append(sector.begin(), sector.end());
    }
    return out;
}

std::string ecm_file(const std::string& image) {
    Writer w;
    std::size_t at = 0;
    for (; at + cd_sector::raw_bytes <= image.size(); at += cd_sector::raw_bytes) {
        const Sector s = sector_at(image, at);
        const int kind = kind_of(s);
        const auto bytes = [&](std::size_t from, std::size_t length) {
            return std::string(s.begin() + static_cast<std::ptrdiff_t>(from),
                               s.begin() + static_cast<std::ptrdiff_t>(from + length));
        };
        if (kind == 1) {
            w.add(1, bytes(12, 3) + bytes(16, 2048));
        } else if (kind == 2 || kind == 3) {
            w.flush();
            w.record(0, 16, bytes(0, 16));
            w.kind = -1;
            w.add(kind, bytes(16, 4) + bytes(24, kind == 2 ? 2048 : 2324));
        } else {
            for (std::size_t i = 0; i < s.size(); ++i)
                w.add(0, bytes(i, 1));
        }
    }
    for (; at < image.size(); ++at)
        w.add(0, image.substr(at, 1));
    w.flush();
    w.out += std::string("\xFC\xFF\xFF\xFF\x3F", 5);
    const auto edc =
        cd_edc(std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
    for (int i = 0; i < 4; ++i)
        w.out += static_cast<char>(edc >> (8 * i));
    return w.out;
}

} // namespace morvile::testing
