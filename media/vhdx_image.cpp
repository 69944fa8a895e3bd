// The VHDX reader: headers, region table, metadata items and the block allocation table.
#include "media/vhdx_image.hpp"

#include "media/byte_cursor.hpp"
#include "media/byte_order.hpp"
#include "media/mapped_disk.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace morvile {
namespace {

using Result = Decoded<ImageView>;
using Guid = std::array<std::uint8_t, 16>;

constexpr std::string_view file_signature = "vhdxfile";
constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = kib * kib;
constexpr std::array<std::uint64_t, 2> header_places{64 * kib, 128 * kib};
constexpr std::array<std::uint64_t, 2> region_places{192 * kib, 256 * kib};
constexpr std::size_t header_bytes = 4 * kib;
constexpr std::size_t region_table_bytes = 64 * kib;
constexpr std::size_t checksum_at = 4;

namespace header {
constexpr std::size_t sequence = 8;
constexpr std::size_t log_guid = 48;
constexpr std::size_t version = 66;
constexpr std::uint16_t known_version = 1;
} // namespace header

namespace region {
constexpr std::size_t entry_count = 8;
constexpr std::size_t first_entry = 16;
constexpr std::size_t entry_bytes = 32;
constexpr std::size_t offset = 16;
constexpr std::size_t length = 24;
constexpr std::uint32_t most_entries = 2047;
} // namespace region

namespace metadata {
constexpr std::string_view signature = "metadata";
constexpr std::size_t entry_count = 10;
constexpr std::size_t first_entry = 32;
constexpr std::size_t entry_bytes = 32;
constexpr std::size_t offset = 16;
constexpr std::size_t length = 20;
constexpr std::size_t table_bytes = 64 * kib;
constexpr std::uint32_t has_parent = 2;
} // namespace metadata

// The GUIDs as stored: the first three fields little-endian.
constexpr Guid bat_region{0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                          0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
constexpr Guid metadata_region{0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                               0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
constexpr Guid file_parameters{0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D,
                               0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B};
constexpr Guid virtual_disk_size{0x24, 0x42, 0xA5, 0x2F, 0x1B, 0xCD, 0x76, 0x48,
                                 0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8};
constexpr Guid logical_sector_size{0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47,
                                   0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F};

// Blocks of 1 MiB to 256 MiB, a power of two; a block table of more entries than this
// (256 MiB of it) is damage.
constexpr std::uint64_t smallest_block = mib;
constexpr std::uint64_t largest_block = 256 * mib;
constexpr std::uint64_t most_table_entries = std::uint64_t{1} << 25;
// Disks up to 64 TiB, the format's own limit.
constexpr std::uint64_t largest_disk = std::uint64_t{64} << 40;
// Each sector bitmap block describes 2^23 sectors.
constexpr std::uint64_t sectors_per_bitmap = std::uint64_t{1} << 23;

namespace state {
constexpr std::uint64_t mask = 7;
constexpr std::uint64_t not_present = 0;
constexpr std::uint64_t undefined = 1;
constexpr std::uint64_t zero = 2;
constexpr std::uint64_t unmapped = 3;
constexpr std::uint64_t fully_present = 6;
} // namespace state
constexpr std::uint64_t offset_mask = ~(mib - 1);

// CRC-32C (Castagnoli), reflected, as the headers and region tables are summed.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::size_t zeroed_at) {
    static constexpr auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0x82F63B78 ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = i >= zeroed_at && i < zeroed_at + 4 ? 0 : bytes[i];
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view text) {
    return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin());
}

bool sound(const std::vector<std::uint8_t>& bytes, std::string_view signature) {
    return starts_with(bytes, signature) &&
           crc32c(bytes, checksum_at) == little_u32(bytes, checksum_at);
}

bool guid_at(std::span<const std::uint8_t> bytes, std::size_t at, const Guid& guid) {
    return std::equal(guid.begin(), guid.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// The sound copy of a structure kept twice; of two sound headers, the one of the higher
// sequence number.
std::optional<std::vector<std::uint8_t>> current_header(const ImageView& file) {
    std::optional<std::vector<std::uint8_t>> best;
    for (const std::uint64_t at : header_places) {
        auto bytes = read_whole(file, at, header_bytes);
        if (!bytes || !sound(*bytes, "head"))
            continue;
        if (!best || little_u64(*bytes, header::sequence) > little_u64(*best, header::sequence))
            best = std::move(bytes);
    }
    return best;
}

struct Place {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

class VhdxMap final : public DiskMap {
public:
    VhdxMap(std::uint64_t disk_bytes, std::uint64_t block_bytes, std::uint64_t chunk_ratio,
            std::vector<std::uint64_t> table)
        : disk_bytes_(disk_bytes), block_bytes_(block_bytes), chunk_ratio_(chunk_ratio),
          table_(std::move(table)) {}

    std::uint64_t size() const override { return disk_bytes_; }

    DiskPiece locate(std::uint64_t offset) const override {
        const std::uint64_t block = offset / block_bytes_;
        const std::uint64_t within = offset % block_bytes_;
        const std::uint64_t length = std::min(block_bytes_ - within, disk_bytes_ - offset);
        // Each chunk's blocks are followed by the entry of its sector bitmap.
        const std::uint64_t index = block + block / chunk_ratio_;
        if (index >= table_.size())
            return DiskPiece::broken();
        const std::uint64_t entry = table_[index];
        switch (entry & state::mask) {
        case state::not_present:
        case state::undefined:
        case state::zero:
        case state::unmapped:
            return DiskPiece::zeros(length);
        case state::fully_present:
            return DiskPiece::stored_at((entry & offset_mask) + within, length);
        default:
            return DiskPiece::broken();
        }
    }

private:
    std::uint64_t disk_bytes_, block_bytes_, chunk_ratio_;
    std::vector<std::uint64_t> table_;
};

} // namespace

bool looks_like_vhdx(const ImageView& file) {
    const auto head = read_whole(file, 0, file_signature.size());
    return head && starts_with(*head, file_signature);
}

Decoded<ImageView> vhdx_disk(const ImageView& file) {
    const auto head = current_header(file);
    if (!head)
        return Result::failure("damaged VHDX headers");
    if (little_u16(*head, header::version) != header::known_version)
        return Result::failure("VHDX version " +
                               std::to_string(little_u16(*head, header::version)) + " is not read");
    if (std::any_of(head->begin() + header::log_guid, head->begin() + header::log_guid + 16,
                    [](std::uint8_t b) { return b != 0; }))
        return Result::failure("VHDX log not replayed: the disk was not closed");
    std::optional<std::vector<std::uint8_t>> regions;
    for (const std::uint64_t at : region_places) {
        regions = read_whole(file, at, region_table_bytes);
        if (regions && sound(*regions, "regi"))
            break;
        regions.reset();
    }
    if (!regions)
        return Result::failure("damaged VHDX region table");
    Place bat, meta;
    const std::uint32_t count = little_u32(*regions, region::entry_count);
    if (count > region::most_entries)
        return Result::failure("damaged VHDX region table");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = region::first_entry + i * region::entry_bytes;
        const Place place{little_u64(*regions, at + region::offset),
                          little_u32(*regions, at + region::length)};
        if (guid_at(*regions, at, bat_region))
            bat = place;
        else if (guid_at(*regions, at, metadata_region))
            meta = place;
    }
    if (bat.length == 0 || meta.length == 0)
        return Result::failure("VHDX regions of the block table or metadata missing");
    const auto table_head = read_whole(file, meta.offset, metadata::table_bytes);
    if (!table_head || !starts_with(*table_head, metadata::signature))
        return Result::failure("damaged VHDX metadata");
    // The items this reader needs, each as bytes of the metadata region.
    const auto item = [&](const Guid& id,
                          std::size_t bytes) -> std::optional<std::vector<std::uint8_t>> {
        const std::uint16_t entries = little_u16(*table_head, metadata::entry_count);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t at = metadata::first_entry + i * metadata::entry_bytes;
            if (at + metadata::entry_bytes > table_head->size())
                return std::nullopt;
            if (!guid_at(*table_head, at, id))
                continue;
            const std::uint32_t offset = little_u32(*table_head, at + metadata::offset);
            if (little_u32(*table_head, at + metadata::length) < bytes || offset >= meta.length)
                return std::nullopt;
            return read_whole(file, meta.offset + offset, bytes);
        }
        return std::nullopt;
    };
    const auto parameters = item(file_parameters, 8);
    const auto size = item(virtual_disk_size, 8);
    const auto sector = item(logical_sector_size, 4);
    if (!parameters || !size || !sector)
        return Result::failure("damaged VHDX metadata");
    if (little_u32(*parameters, 4) & metadata::has_parent)
        return Result::failure("differencing VHDX disks are not supported");
    const std::uint64_t block_bytes = little_u32(*parameters, 0);
    const std::uint64_t disk_bytes = little_u64(*size, 0);
    const std::uint64_t sector_bytes = little_u32(*sector, 0);
    if (block_bytes < smallest_block || block_bytes > largest_block ||
        (block_bytes & (block_bytes - 1)) != 0 || (sector_bytes != 512 && sector_bytes != 4096) ||
        disk_bytes > largest_disk)
        return Result::failure("damaged VHDX metadata");
    const std::uint64_t chunk_ratio = sectors_per_bitmap * sector_bytes / block_bytes;
    const std::uint64_t blocks = (disk_bytes + block_bytes - 1) / block_bytes;
    const std::uint64_t entries = blocks == 0 ? 0 : blocks + (blocks - 1) / chunk_ratio;
    if (entries > most_table_entries || entries * 8 > bat.length)
        return Result::failure("VHDX block table shorter than its disk");
    const auto table_bytes = read_whole(file, bat.offset, static_cast<std::size_t>(entries * 8));
    if (!table_bytes)
        return Result::failure("VHDX block table outside the file");
    std::vector<std::uint64_t> table(static_cast<std::size_t>(entries));
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = little_u64(*table_bytes, i * 8);
    return mapped_disk_view(file, std::make_shared<const VhdxMap>(disk_bytes, block_bytes,
                                                                  chunk_ratio, std::move(table)));
}

} // namespace morvile
