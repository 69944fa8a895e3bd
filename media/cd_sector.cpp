// EDC and Reed-Solomon parity of CD-ROM sectors.
#include "media/cd_sector.hpp"

#include <algorithm>
#include <array>

namespace morvile {
namespace {

struct Tables {
    std::array<std::uint32_t, 256> edc{};
    std::array<std::uint8_t, 256> times_alpha{}; // x * alpha in GF(2^8)
    std::array<std::uint8_t, 256> divide{};      // y such that y * (alpha + 1) = x
};

constexpr Tables make_tables() {
    Tables t;
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xD8018001U : 0U);
        t.edc[i] = crc;
        // The field's generator polynomial is x^8 + x^4 + x^3 + x^2 + 1.
        const std::uint32_t doubled = (i << 1) ^ ((i & 0x80) != 0 ? 0x11DU : 0U);
        t.times_alpha[i] = static_cast<std::uint8_t>(doubled);
        t.divide[i ^ doubled] = static_cast<std::uint8_t>(i);
    }
    return t;
}

constexpr Tables tables = make_tables();

// One parity family over the 2064 bytes from the header's first byte (24 x 86 vectors for P,
// 43 x 52 diagonals for Q): each vector gives two parity bytes, the second `count` after the
// first.
void parity(std::span<std::uint8_t, cd_sector::raw_bytes> sector, std::size_t count,
            std::size_t length, std::size_t major_step, std::size_t minor_step, std::size_t into) {
    const std::uint8_t* const from = sector.data() + cd_sector::sync_bytes;
    const std::size_t size = count * length;
    for (std::size_t major = 0; major < count; ++major) {
        std::size_t index = (major >> 1) * major_step + (major & 1);
        std::uint8_t a = 0, b = 0;
        for (std::size_t minor = 0; minor < length; ++minor) {
            const std::uint8_t value = from[index];
            index += minor_step;
            if (index >= size)
                index -= size;
            a ^= value;
            b ^= value;
            a = tables.times_alpha[a];
        }
        a = tables.divide[tables.times_alpha[a] ^ b];
        sector[into + major] = a;
        sector[into + major + count] = static_cast<std::uint8_t>(a ^ b);
    }
}

void put_le32(std::span<std::uint8_t, cd_sector::raw_bytes> sector, std::size_t at,
              std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        sector[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

std::uint32_t cd_edc(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0;
    for (const std::uint8_t b : bytes)
        crc = (crc >> 8) ^ tables.edc[(crc ^ b) & 0xFF];
    return crc;
}

void put_cd_sync(std::span<std::uint8_t, cd_sector::raw_bytes> sector) {
    sector[0] = 0;
    std::fill(sector.begin() + 1, sector.begin() + 11, std::uint8_t{0xFF});
    sector[11] = 0;
}

void put_cd_ecc(std::span<std::uint8_t, cd_sector::raw_bytes> sector) {
    parity(sector, 86, 24, 2, 86, cd_sector::p_parity_at);
    parity(sector, 52, 43, 86, 88, cd_sector::q_parity_at);
}

void complete_mode1_sector(std::span<std::uint8_t, cd_sector::raw_bytes> sector) {
    put_cd_sync(sector);
    sector[15] = 1;
    put_le32(sector, cd_sector::mode1_edc_at,
             cd_edc(std::span<const std::uint8_t>(sector.data(), cd_sector::mode1_edc_at)));
    std::fill(sector.begin() + cd_sector::mode1_edc_at + 4, sector.begin() + cd_sector::p_parity_at,
              std::uint8_t{0});
    put_cd_ecc(sector);
}

void complete_mode2_sector(std::span<std::uint8_t, cd_sector::raw_bytes> sector, bool form2) {
    if (form2) {
        put_le32(sector, cd_sector::form2_edc_at,
                 cd_edc(std::span<const std::uint8_t>(sector.data() + 16,
                                                      cd_sector::form2_edc_at - 16)));
        return;
    }
    put_le32(
        sector, cd_sector::form1_edc_at,
        cd_edc(std::span<const std::uint8_t>(sector.data() + 16, cd_sector::form1_edc_at - 16)));
    std::array<std::uint8_t, 4> header{};
    std::copy_n(sector.begin() + 12, 4, header.begin());
    std::fill_n(sector.begin() + 12, 4, std::uint8_t{0});
    put_cd_ecc(sector);
    std::copy(header.begin(), header.end(), sector.begin() + 12);
}

} // namespace morvile
