// The VDI, QED and Parallels readers: a header and the table that maps the disk's blocks.
#include "media/block_images.hpp"

#include "media/byte_cursor.hpp"
#include "media/byte_order.hpp"
#include "media/mapped_disk.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace morvile {
namespace {

using Result = Decoded<ImageView>;

constexpr std::uint64_t sector_bytes = 512;
// A table of more entries than this (64 MiB of four-byte entries) is damage: VDI's 1 MiB
// blocks then map 16 TiB.
constexpr std::uint64_t most_block_entries = std::uint64_t{1} << 24;
// Blocks from a sector to 256 MiB.
constexpr std::uint64_t largest_block = std::uint64_t{256} << 20;

bool has_text(const ImageView& file, std::uint64_t at, std::string_view text) {
    const auto bytes = read_whole(file, at, text.size());
    return bytes && std::equal(text.begin(), text.end(), bytes->begin());
}

// Disks of blocks of one size, each at a place in the file or nowhere.
class BlockMap final : public DiskMap {
public:
    static constexpr std::uint64_t nowhere = ~std::uint64_t{0};

    BlockMap(std::uint64_t disk_bytes, std::uint64_t block_bytes, std::vector<std::uint64_t> blocks)
        : disk_bytes_(disk_bytes), block_bytes_(block_bytes), blocks_(std::move(blocks)) {}

    std::uint64_t size() const override { return disk_bytes_; }

    DiskPiece locate(std::uint64_t offset) const override {
        const std::uint64_t index = offset / block_bytes_;
        const std::uint64_t within = offset % block_bytes_;
        const std::uint64_t length = std::min(block_bytes_ - within, disk_bytes_ - offset);
        if (index >= blocks_.size())
            return DiskPiece::broken();
        if (blocks_[index] == nowhere)
            return DiskPiece::zeros(length);
        return DiskPiece::stored_at(blocks_[index] + within, length);
    }

private:
    std::uint64_t disk_bytes_;
    std::uint64_t block_bytes_;
    std::vector<std::uint64_t> blocks_;
};

Result block_disk(const ImageView& file, std::uint64_t disk_bytes, std::uint64_t block_bytes,
                  std::vector<std::uint64_t> blocks) {
    return mapped_disk_view(
        file, std::make_shared<const BlockMap>(disk_bytes, block_bytes, std::move(blocks)));
}

// The number of blocks a disk needs, or nullopt for a count past the bound.
std::optional<std::uint64_t> blocks_for(std::uint64_t disk_bytes, std::uint64_t block_bytes) {
    const std::uint64_t count = disk_bytes / block_bytes + (disk_bytes % block_bytes != 0);
    if (count > most_block_entries)
        return std::nullopt;
    return count;
}

namespace vdi {
constexpr std::uint64_t signature_at = 64;
constexpr std::uint32_t signature = 0xBEDA107F;
constexpr std::size_t header_bytes = 0x1A8;
constexpr std::size_t version = 0x44;
constexpr std::size_t image_type = 0x4C;
constexpr std::size_t blocks_offset = 0x154;
constexpr std::size_t data_offset = 0x158;
constexpr std::size_t disk_size = 0x170;
constexpr std::size_t block_size = 0x178;
constexpr std::size_t block_extra = 0x17C;
constexpr std::size_t block_count = 0x180;
constexpr std::uint16_t major_version = 1;
constexpr std::uint32_t dynamic = 1;
constexpr std::uint32_t fixed = 2;
constexpr std::uint32_t undo = 3;
constexpr std::uint32_t difference = 4;
// The two entries that name no place: a block never written and one discarded as zeros.
constexpr std::uint32_t free_block = 0xFFFFFFFF;
constexpr std::uint32_t zero_block = 0xFFFFFFFE;
} // namespace vdi

namespace qed {
constexpr std::size_t header_bytes = 64;
constexpr std::size_t cluster_size = 4;
constexpr std::size_t table_size = 8;
constexpr std::size_t features = 16;
constexpr std::size_t l1_table_offset = 40;
constexpr std::size_t image_size = 48;
constexpr std::uint64_t has_backing_file = 1;
// Clusters of 4 KiB to 64 MiB, tables of one to sixteen clusters, as the format describes.
constexpr std::uint32_t smallest_cluster = 4096;
constexpr std::uint32_t largest_cluster = 64U << 20;
constexpr std::uint32_t largest_table_clusters = 16;
// A second-level entry of 1 is a cluster that reads as zeros.
constexpr std::uint64_t zero_cluster = 1;
} // namespace qed

namespace parallels {
constexpr std::size_t header_bytes = 64;
constexpr std::string_view old_magic = "WithoutFreeSpace";
constexpr std::string_view new_magic = "WithouFreSpacExt";
constexpr std::size_t version = 16;
constexpr std::size_t tracks = 28;
constexpr std::size_t bat_entries = 32;
constexpr std::size_t sectors = 36;
constexpr std::uint32_t known_version = 2;
} // namespace parallels

// QED's second-level tables, read as they are needed.
class QedMap final : public DiskMap {
public:
    QedMap(ImageView file, std::uint64_t disk_bytes, std::uint64_t cluster_bytes,
           std::uint64_t table_bytes, std::vector<std::uint64_t> l1)
        : file_(std::move(file)), disk_bytes_(disk_bytes), cluster_bytes_(cluster_bytes),
          entries_(table_bytes / 8), l1_(std::move(l1)),
          tables_(static_cast<std::size_t>(table_bytes)) {}

    std::uint64_t size() const override { return disk_bytes_; }

    DiskPiece locate(std::uint64_t offset) const override {
        const std::uint64_t within = offset % cluster_bytes_;
        const std::uint64_t length = std::min(cluster_bytes_ - within, disk_bytes_ - offset);
        const std::uint64_t index = offset / cluster_bytes_;
        if (index / entries_ >= l1_.size())
            return DiskPiece::broken();
        const std::uint64_t l2_at = l1_[index / entries_];
        if (l2_at == 0)
            return DiskPiece::zeros(length);
        const auto* table = tables_.table(file_, l2_at);
        if (table == nullptr)
            return DiskPiece::broken();
        const std::uint64_t at = little_u64(*table, static_cast<std::size_t>(index % entries_ * 8));
        if (at == 0 || at == qed::zero_cluster)
            return DiskPiece::zeros(length);
        return DiskPiece::stored_at(at + within, length);
    }

private:
    ImageView file_;
    std::uint64_t disk_bytes_, cluster_bytes_, entries_;
    std::vector<std::uint64_t> l1_;
    TableCache tables_;
};

} // namespace

bool looks_like_vdi(const ImageView& file) {
    const auto bytes = read_whole(file, vdi::signature_at, 4);
    return bytes && little_u32(*bytes, 0) == vdi::signature;
}

bool looks_like_qed(const ImageView& file) {
    return has_text(file, 0, std::string_view("QED\0", 4));
}

bool looks_like_parallels(const ImageView& file) {
    return has_text(file, 0, parallels::old_magic) || has_text(file, 0, parallels::new_magic);
}

Decoded<ImageView> vdi_disk(const ImageView& file) {
    const auto head = read_whole(file, 0, vdi::header_bytes);
    if (!head)
        return Result::failure("damaged VDI header");
    if (little_u16(*head, vdi::version + 2) != vdi::major_version)
        return Result::failure(
            "VDI version " + std::to_string(little_u16(*head, vdi::version + 2)) + " is not read");
    const std::uint32_t type = little_u32(*head, vdi::image_type);
    if (type == vdi::difference || type == vdi::undo)
        return Result::failure("VDI difference disk: its parent is needed");
    if (type != vdi::dynamic && type != vdi::fixed)
        return Result::failure("unknown VDI disk type " + std::to_string(type));
    const std::uint64_t disk_bytes = little_u64(*head, vdi::disk_size);
    const std::uint64_t block_bytes = little_u32(*head, vdi::block_size);
    const std::uint64_t extra = little_u32(*head, vdi::block_extra);
    const std::uint32_t count = little_u32(*head, vdi::block_count);
    if (block_bytes < sector_bytes || block_bytes > largest_block || extra > largest_block)
        return Result::failure("damaged VDI header");
    const auto needed = blocks_for(disk_bytes, block_bytes);
    if (!needed || count < *needed || count > most_block_entries)
        return Result::failure("VDI block table of another size than its disk");
    const auto table =
        read_whole(file, little_u32(*head, vdi::blocks_offset), std::size_t{count} * 4);
    if (!table)
        return Result::failure("VDI block table outside the file");
    const std::uint64_t data_at = little_u32(*head, vdi::data_offset);
    std::vector<std::uint64_t> blocks(static_cast<std::size_t>(*needed));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::uint32_t entry = little_u32(*table, i * 4);
        blocks[i] = entry == vdi::free_block || entry == vdi::zero_block
                        ? BlockMap::nowhere
                        : data_at + entry * (block_bytes + extra) + extra;
    }
    return block_disk(file, disk_bytes, block_bytes, std::move(blocks));
}

Decoded<ImageView> qed_disk(const ImageView& file) {
    const auto head = read_whole(file, 0, qed::header_bytes);
    if (!head)
        return Result::failure("damaged QED header");
    if (little_u64(*head, qed::features) & qed::has_backing_file)
        return Result::failure("QED backing file needed");
    const std::uint32_t cluster = little_u32(*head, qed::cluster_size);
    const std::uint32_t table_clusters = little_u32(*head, qed::table_size);
    if (cluster < qed::smallest_cluster || cluster > qed::largest_cluster ||
        (cluster & (cluster - 1)) != 0 || table_clusters == 0 ||
        table_clusters > qed::largest_table_clusters ||
        (table_clusters & (table_clusters - 1)) != 0)
        return Result::failure("damaged QED header");
    const std::uint64_t table_bytes = std::uint64_t{cluster} * table_clusters;
    const std::uint64_t entries = table_bytes / 8;
    const std::uint64_t disk_bytes = little_u64(*head, qed::image_size);
    if (disk_bytes / cluster / entries >= entries)
        return Result::failure("QED disk larger than its tables map");
    if (table_bytes > largest_block)
        return Result::failure("damaged QED header");
    const auto l1_bytes = read_whole(file, little_u64(*head, qed::l1_table_offset),
                                     static_cast<std::size_t>(table_bytes));
    if (!l1_bytes)
        return Result::failure("QED table outside the file");
    std::vector<std::uint64_t> l1(static_cast<std::size_t>(entries));
    for (std::size_t i = 0; i < l1.size(); ++i)
        l1[i] = little_u64(*l1_bytes, i * 8);
    return mapped_disk_view(file, std::make_shared<const QedMap>(file, disk_bytes, cluster,
                                                                 table_bytes, std::move(l1)));
}

Decoded<ImageView> parallels_disk(const ImageView& file) {
    const auto head = read_whole(file, 0, parallels::header_bytes);
    if (!head)
        return Result::failure("damaged Parallels header");
    if (little_u32(*head, parallels::version) != parallels::known_version)
        return Result::failure("Parallels version " +
                               std::to_string(little_u32(*head, parallels::version)) +
                               " is not read");
    const bool extended = has_text(file, 0, parallels::new_magic);
    const std::uint64_t cluster_sectors = little_u32(*head, parallels::tracks);
    const std::uint32_t entries = little_u32(*head, parallels::bat_entries);
    // The old form counts its sectors in 32 bits.
    const std::uint64_t sectors =
        extended ? little_u64(*head, parallels::sectors) : little_u32(*head, parallels::sectors);
    const std::uint64_t block_bytes = cluster_sectors * sector_bytes;
    if (block_bytes == 0 || block_bytes > largest_block || sectors > (~std::uint64_t{0} >> 9))
        return Result::failure("damaged Parallels header");
    const std::uint64_t disk_bytes = sectors * sector_bytes;
    const auto needed = blocks_for(disk_bytes, block_bytes);
    if (!needed || entries < *needed)
        return Result::failure("Parallels block table of another size than its disk");
    const auto table =
        read_whole(file, parallels::header_bytes, static_cast<std::size_t>(*needed) * 4);
    if (!table)
        return Result::failure("Parallels block table outside the file");
    // An entry counts sectors in the old form, clusters in the new.
    const std::uint64_t unit = extended ? block_bytes : sector_bytes;
    std::vector<std::uint64_t> blocks(static_cast<std::size_t>(*needed));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::uint32_t entry = little_u32(*table, i * 4);
        blocks[i] = entry == 0 ? BlockMap::nowhere : entry * unit;
    }
    return block_disk(file, disk_bytes, block_bytes, std::move(blocks));
}

} // namespace morvile
