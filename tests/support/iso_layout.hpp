// ISO 9660 images written byte by byte for tests that need what no tool makes: damaged
// extents, multi-extent and associated files; and raw 2352-byte-sector copies of any image.
#pragma once

#include "tests/support/byte_fields.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace morvile::testing {

// One directory record as a test places it.
struct IsoRecord {
    std::string name; // as stored, "FILE.TXT;1"; "\0" and "\1" for "." and ".."
    std::uint32_t extent = 0;
    std::uint32_t size = 0;
    std::uint8_t flags = 0; // 0x01 hidden, 0x02 directory, 0x04 associated, 0x80 multi-extent
};

// A disc of 2048-byte blocks: the primary volume descriptor at 16, the terminator at 17, the
// root directory at `root_block`; `directory` writes the records of any directory.
class IsoImage {
public:
    static constexpr std::size_t block = 2048;

    explicit IsoImage(std::uint32_t blocks, std::uint32_t root_block = 18,
                      std::uint32_t root_bytes = block)
        : bytes_(std::size_t{blocks} * block, '\0') {
        std::string pvd(block, '\0');
        pvd[0] = 1;
        pvd.replace(1, 5, "CD001");
        pvd[6] = 1;
        put_le(pvd, 80, 4, blocks);
        put_le(pvd, 128, 2, block);
        pvd.replace(156, 34, record_bytes({std::string(1, '\0'), root_block, root_bytes, 0x02}));
        bytes_.replace(16 * block, block, pvd);
        std::string end(block, '\0');
        end[0] = static_cast<char>(255);
        end.replace(1, 5, "CD001");
        bytes_.replace(17 * block, block, end);
    }

    // Records from block `at` on, each kept within its sector as the standard wants.
    void directory(std::uint32_t at, const std::vector<IsoRecord>& records) {
        std::size_t offset = std::size_t{at} * block;
        for (const auto& r : records) {
            const std::string bytes = record_bytes(r);
            if (offset % block + bytes.size() > block)
                offset = (offset / block + 1) * block;
            if (offset + bytes.size() > bytes_.size())
                bytes_.resize(offset + bytes.size(), '\0');
            bytes_.replace(offset, bytes.size(), bytes);
            offset += bytes.size();
        }
    }

    std::string& bytes() { return bytes_; }

    static std::string record_bytes(const IsoRecord& r) {
        std::size_t length = 33 + r.name.size();
        length += length % 2;
        std::string bytes(length, '\0');
        bytes[0] = static_cast<char>(length);
        put_le(bytes, 2, 4, r.extent);
        put_be32(bytes, 6, r.extent);
        put_le(bytes, 10, 4, r.size);
        put_be32(bytes, 14, r.size);
        bytes[18] = 126; // 2026
        bytes[19] = 12;
        bytes[20] = 21;
        bytes[25] = static_cast<char>(r.flags);
        bytes[28] = 1;
        bytes[31] = 1;
        bytes[32] = static_cast<char>(r.name.size());
        bytes.replace(33, r.name.size(), r.name);
        return bytes;
    }

private:
    std::string bytes_;
};

// A disc whose directories lie inside one another's extents, a block apart: the directory at
// block b lists `fan` subdirectories at blocks b + 1 to b + fan, each said to be 16 MiB long, so
// each directory's extent holds every directory after it. The root is `root_bytes` long. Told
// apart only by where their extents begin, four levels of them are fan³ directories of up to
// the whole disc each: a few hundred kilobytes that scan for hours. `fan` is at most 50, so a
// directory's records fit its block.
inline IsoImage nested_extents_disc(std::uint32_t fan, std::uint32_t root_bytes) {
    constexpr std::uint32_t root = 18;
    constexpr std::uint32_t claimed = 16u << 20;
    const std::uint32_t last = root + 4 * fan + 1;
    IsoImage iso(last + 1, root, root_bytes);
    for (std::uint32_t at = root; at <= last; ++at) {
        std::vector<IsoRecord> records{
            {std::string(1, '\0'), at, claimed, 2},
            {std::string(1, '\1'), at == root ? root : at - 1, claimed, 2}};
        for (std::uint32_t i = 0; i < fan; ++i)
            records.push_back({"D" + std::to_string(i), at + 1 + i, claimed, 2});
        iso.directory(at, records);
    }
    return iso;
}

// The bytes of a cooked image as raw 2352-byte sectors: sync, header with the sector's
// address, mode 1 (user data at 16) or mode 2 form 1 (subheader, data at 24); error-correction
// bytes left zero, since readers do not check them.
inline std::string raw_sectors(const std::string& cooked, int mode) {
    constexpr std::size_t user = 2048;
    constexpr std::size_t raw = 2352;
    const std::size_t sectors = (cooked.size() + user - 1) / user;
    std::string out(sectors * raw, '\0');
    const auto bcd = [](unsigned v) { return static_cast<char>((v / 10) << 4 | (v % 10)); };
    for (std::size_t s = 0; s < sectors; ++s) {
        const std::size_t at = s * raw;
        out[at] = '\0';
        for (int i = 1; i <= 10; ++i)
            out[at + static_cast<std::size_t>(i)] = static_cast<char>(0xFF);
        const unsigned lba = static_cast<unsigned>(s) + 150; // the 2-second lead-in
        out[at + 12] = bcd(lba / (75 * 60));
        out[at + 13] = bcd(lba / 75 % 60);
        out[at + 14] = bcd(lba % 75);
        out[at + 15] = static_cast<char>(mode);
        std::size_t data = at + 16;
        if (mode == 2) {
            for (std::size_t copy = 0; copy < 2; ++copy)
                out[at + 16 + 4 * copy + 2] = 0x08; // submode: data, form 1
            data = at + 24;
        }
        const std::size_t piece = std::min(user, cooked.size() - s * user);
        out.replace(data, piece, cooked, s * user, piece);
    }
    return out;
}

} // namespace morvile::testing
