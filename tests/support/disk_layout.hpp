// Whole-disk images assembled byte by byte: MBR, extended boot records, GPT, and volumes at
// their sectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace morvile::testing {

namespace fs = std::filesystem;

inline void put(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    if (bytes.size() < at + static_cast<std::size_t>(width))
        bytes.resize(at + static_cast<std::size_t>(width), '\0');
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

struct Entry {
    std::uint8_t type;
    std::uint64_t first; // in sectors, as the table counts them
    std::uint64_t count;
};

// A whole disk assembled in memory, in sectors of `sector_bytes`.
class DiskImage {
public:
    explicit DiskImage(std::uint32_t sector_bytes) : sector_(sector_bytes) {}

    // A partition table (MBR or extended boot record) at `sector`.
    void table(std::uint64_t sector, const std::vector<Entry>& entries) {
        const std::size_t at = static_cast<std::size_t>(sector * sector_);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t entry = at + 446 + 16 * i;
            put(bytes_, entry + 4, entries[i].type, 1);
            put(bytes_, entry + 8, entries[i].first, 4);
            put(bytes_, entry + 12, entries[i].count, 4);
        }
        put(bytes_, at + 510, 0xAA55, 2);
    }

    // A GPT header at LBA 1 (signature `signature`) and its entries from LBA 2: each used entry
    // gets a type GUID that is not zero and starts at the sector given.
    void gpt(const std::vector<std::uint64_t>& firsts, const std::string& signature = "EFI PART") {
        table(0, {{0xEE, 1, 0xFFFFFFFF}});
        const std::size_t header = sector_;
        bytes_.resize(header + 92, '\0');
        bytes_.replace(header, 8, signature);
        put(bytes_, header + 72, 2, 8);
        put(bytes_, header + 80, 128, 4);
        put(bytes_, header + 84, 128, 4);
        for (std::size_t i = 0; i < firsts.size(); ++i) {
            const std::size_t entry = 2 * sector_ + 128 * i;
            put(bytes_, entry, 0xA2A0D0EBE5B9334Full + i, 8);
            put(bytes_, entry + 32, firsts[i], 8);
            put(bytes_, entry + 40, firsts[i] + 2000, 8);
        }
    }

    void volume(std::uint64_t sector, const fs::path& image) {
        std::ifstream in(image, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
        const std::size_t at = static_cast<std::size_t>(sector * sector_);
        if (bytes_.size() < at + content.size())
            bytes_.resize(at + content.size(), '\0');
        bytes_.replace(at, content.size(), content);
    }

    void write(const fs::path& path) const { std::ofstream(path, std::ios::binary) << bytes_; }

private:
    std::uint32_t sector_;
    std::string bytes_;
};

} // namespace morvile::testing
