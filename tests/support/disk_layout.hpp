// Whole-disk images assembled byte by byte: MBR, extended boot records, GPT, and volumes at
// their sectors. The one partition table writer of the tests.
#pragma once

#include "tests/support/byte_fields.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace morvile::testing {

namespace fs = std::filesystem;

// Where an MBR or extended boot record keeps its four slots and its signature.
namespace mbr {
inline constexpr std::size_t table = 446;
inline constexpr std::size_t signature = 510;
inline constexpr std::size_t entry_bytes = 16;
inline constexpr std::size_t slots = 4;
} // namespace mbr

// One slot of a partition table, in the order the slot stores its fields.
struct MbrEntry {
    std::uint8_t status = 0; // 0x80: active
    std::uint8_t type = 0;
    std::uint32_t first_sector = 0; // as the table counts them
    std::uint32_t sectors = 0;
};

// Writes the slots of `entries` into the table that starts at `at` (the slots start there, 446
// bytes into their sector); the slots after them are left as they are.
inline void put_slots(std::string& bytes, std::size_t at, const std::vector<MbrEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t slot = at + i * mbr::entry_bytes;
        put_le(bytes, slot, 1, entries[i].status);
        put_le(bytes, slot + 4, 1, entries[i].type);
        put_le(bytes, slot + 8, 4, entries[i].first_sector);
        put_le(bytes, slot + 12, 4, entries[i].sectors);
    }
}

// The 64 bytes of a partition table of up to four slots, for a patch of a file another tool
// made.
inline std::vector<std::uint8_t> partition_table(const std::vector<MbrEntry>& entries) {
    std::string bytes(mbr::slots * mbr::entry_bytes, '\0');
    put_slots(bytes, 0, entries);
    return {bytes.begin(), bytes.end()};
}

// A whole disk assembled in memory, in sectors of `sector_bytes`.
class DiskImage {
public:
    explicit DiskImage(std::uint32_t sector_bytes) : sector_(sector_bytes) {}

    // A partition table (MBR or extended boot record) at `sector`.
    void table(std::uint64_t sector, const std::vector<MbrEntry>& entries) {
        const std::size_t at = static_cast<std::size_t>(sector * sector_);
        put_slots(bytes_, at + mbr::table, entries);
        put_le(bytes_, at + mbr::signature, 2, 0xAA55);
    }

    // A GPT header at LBA 1 (signature `signature`) and its entries from LBA 2: each used entry
    // gets a type GUID that is not zero and starts at the sector given.
    void gpt(const std::vector<std::uint64_t>& firsts, const std::string& signature = "EFI PART") {
        table(0, {{0, 0xEE, 1, 0xFFFFFFFF}});
        const std::size_t header = sector_;
        bytes_.resize(header + 92, '\0');
        bytes_.replace(header, 8, signature);
        put_le(bytes_, header + 72, 8, 2);
        put_le(bytes_, header + 80, 4, 128);
        put_le(bytes_, header + 84, 4, 128);
        for (std::size_t i = 0; i < firsts.size(); ++i) {
            const std::size_t entry = 2 * sector_ + 128 * i;
            put_le(bytes_, entry, 8, 0xA2A0D0EBE5B9334Full + i);
            put_le(bytes_, entry + 32, 8, firsts[i]);
            put_le(bytes_, entry + 40, 8, firsts[i] + 2000);
        }
    }

    // The bytes of the file `image` from `sector` on.
    void volume(std::uint64_t sector, const fs::path& image) {
        std::ifstream in(image, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
        const std::size_t at = static_cast<std::size_t>(sector * sector_);
        if (bytes_.size() < at + content.size())
            bytes_.resize(at + content.size(), '\0');
        bytes_.replace(at, content.size(), content);
    }

    // Makes the disk at least `sectors` long.
    void extend_to(std::uint64_t sectors) {
        const auto size = static_cast<std::size_t>(sectors * sector_);
        if (bytes_.size() < size)
            bytes_.resize(size, '\0');
    }

    void write(const fs::path& path) const { std::ofstream(path, std::ios::binary) << bytes_; }
    const std::string& bytes() const { return bytes_; }

private:
    std::uint32_t sector_;
    std::string bytes_;
};

} // namespace morvile::testing
