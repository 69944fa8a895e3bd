// The VMDK reader: the sparse extent's header, grain directory and grain tables, the
// descriptor's extent lines, and the extents joined into one disk.
#include "media/vmdk_image.hpp"

#include "media/byte_cursor.hpp"
#include "media/byte_order.hpp"
#include "media/inflate.hpp"
#include "media/mapped_disk.hpp"

#include <algorithm>
#include <charconv>

namespace morvile {
namespace {

using Result = Decoded<ImageView>;

constexpr std::string_view sparse_magic = "KDMV";
constexpr std::string_view descriptor_start = "# Disk DescriptorFile";
constexpr std::uint64_t sector_bytes = 512;
constexpr std::size_t header_bytes = 512;
// The footer of a stream-optimized file: its header again, before the end-of-stream marker.
constexpr std::uint64_t footer_from_end = 1024;
constexpr std::uint64_t directory_at_end = ~std::uint64_t{0};
// A compressed grain's marker: the grain's first sector (8 bytes) and the packed size (4).
constexpr std::uint64_t grain_marker_bytes = 12;

namespace header {
constexpr std::size_t flags = 8;
constexpr std::size_t capacity = 12;
constexpr std::size_t grain_size = 20;
constexpr std::size_t descriptor_offset = 28;
constexpr std::size_t descriptor_size = 36;
constexpr std::size_t entries_per_table = 44;
constexpr std::size_t directory_offset = 56;
constexpr std::size_t compress_algorithm = 77;
} // namespace header

namespace flag {
constexpr std::uint32_t zeroed_grain_entries = 1U << 2;
constexpr std::uint32_t compressed = 1U << 16;
} // namespace flag

constexpr std::uint16_t deflate_algorithm = 1;
// Grains of 4 KiB to 2 MiB (the largest packed cluster), tables of up to 4 Ki entries; a
// directory of more entries than this (64 MiB of it) is damage.
constexpr std::uint64_t smallest_grain_sectors = 8;
constexpr std::uint64_t largest_grain_sectors = largest_packed_cluster / sector_bytes;
constexpr std::uint32_t most_table_entries = 4096;
constexpr std::uint64_t most_directory_entries = std::uint64_t{1} << 24;
// Disks up to 2^56 bytes; an embedded descriptor up to 64 KiB; a descriptor of more extents
// than this is of another kind.
constexpr std::uint64_t largest_disk_sectors = std::uint64_t{1} << 47;
constexpr std::uint64_t largest_embedded_descriptor = 64 * 1024;
constexpr std::size_t most_extents = 4096;

bool starts_with(const ImageView& file, std::string_view text) {
    const auto bytes = read_whole(file, 0, text.size());
    return bytes && std::equal(text.begin(), text.end(), bytes->begin());
}

class SparseMap final : public DiskMap {
public:
    SparseMap(ImageView file, std::uint64_t capacity_bytes, std::uint64_t grain_bytes,
              std::uint32_t table_entries, std::vector<std::uint32_t> directory, bool compressed,
              bool zeroed_entries)
        : file_(std::move(file)), disk_bytes_(capacity_bytes), grain_bytes_(grain_bytes),
          table_entries_(table_entries), directory_(std::move(directory)), compressed_(compressed),
          zeroed_entries_(zeroed_entries), tables_(std::size_t{table_entries} * 4) {}

    std::uint64_t size() const override { return disk_bytes_; }

    DiskPiece locate(std::uint64_t offset) const override {
        const std::uint64_t within = offset % grain_bytes_;
        const std::uint64_t length = std::min(grain_bytes_ - within, disk_bytes_ - offset);
        const std::uint64_t grain = offset / grain_bytes_;
        const std::uint64_t table_index = grain / table_entries_;
        if (table_index >= directory_.size())
            return DiskPiece::broken();
        if (directory_[table_index] == 0)
            return DiskPiece::zeros(length);
        const auto* table =
            tables_.table(file_, std::uint64_t{directory_[table_index]} * sector_bytes);
        if (table == nullptr)
            return DiskPiece::broken();
        const std::uint32_t entry =
            little_u32(*table, static_cast<std::size_t>(grain % table_entries_ * 4));
        if (entry == 0 || (entry == 1 && zeroed_entries_))
            return DiskPiece::zeros(length);
        const std::uint64_t at = std::uint64_t{entry} * sector_bytes;
        if (!compressed_)
            return DiskPiece::stored_at(at + within, length);
        const auto marker = read_whole(file_, at, grain_marker_bytes);
        if (!marker)
            return DiskPiece::broken();
        DiskPiece piece{DiskPiece::Kind::packed, length, at + grain_marker_bytes};
        piece.packed_bytes = little_u32(*marker, 8);
        piece.cluster_bytes = grain_bytes_;
        piece.within = within;
        piece.packing = Packing::zlib;
        return piece;
    }

private:
    ImageView file_;
    std::uint64_t disk_bytes_, grain_bytes_;
    std::uint32_t table_entries_;
    std::vector<std::uint32_t> directory_;
    bool compressed_, zeroed_entries_;
    TableCache tables_;
};

// A value of a descriptor line `key=value` or `key = "value"`, quotes taken off.
std::string_view value_of(std::string_view line) {
    auto value = line.substr(line.find('=') + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
        value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

std::string_view next_word(std::string_view& rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    if (rest.starts_with('"')) {
        const auto end = rest.find('"', 1);
        if (end == std::string_view::npos)
            return {};
        const auto word = rest.substr(1, end - 1);
        rest.remove_prefix(end + 1);
        return word;
    }
    const auto end = rest.find_first_of(" \t\r");
    const auto word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Zeros of a length, for an extent of kind zero.
class ZeroSource final : public ByteSource {
public:
    explicit ZeroSource(std::uint64_t size) : size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::span<const std::uint8_t> read(std::uint64_t, std::size_t length,
                                       ReadBuffer& buffer) const override {
        std::uint8_t* const out = buffer.room(length);
        std::fill_n(out, length, std::uint8_t{0});
        return {out, length};
    }

private:
    std::uint64_t size_;
};

} // namespace

bool looks_like_vmdk_sparse(const ImageView& file) {
    return starts_with(file, sparse_magic);
}

bool looks_like_vmdk_descriptor(const ImageView& file) {
    return starts_with(file, descriptor_start);
}

Decoded<std::vector<VmdkExtent>> parse_vmdk_descriptor(std::string_view text) {
    using Extents = Decoded<std::vector<VmdkExtent>>;
    std::vector<VmdkExtent> extents;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with("parentCID")) {
            const auto parent = value_of(line);
            if (parent != "ffffffff" && parent != "FFFFFFFF")
                return Extents::failure("VMDK parent disk needed");
            continue;
        }
        std::string_view rest = line;
        const auto access = next_word(rest);
        if (access != "RW" && access != "RDONLY" && access != "NOACCESS")
            continue;
        const auto sectors = number(next_word(rest));
        const auto kind = next_word(rest);
        if (!sectors || *sectors > largest_disk_sectors)
            return Extents::failure("damaged VMDK extent line");
        VmdkExtent extent;
        extent.sectors = *sectors;
        if (kind == "ZERO") {
            extent.kind = VmdkExtent::Kind::zero;
        } else if (kind == "FLAT" || kind == "VMFS" || kind == "SPARSE") {
            extent.kind = kind == "SPARSE" ? VmdkExtent::Kind::sparse : VmdkExtent::Kind::flat;
            extent.file = std::string(next_word(rest));
            if (extent.file.empty() || extent.file.find('\0') != std::string::npos)
                return Extents::failure("damaged VMDK extent line");
            if (const auto offset = next_word(rest); !offset.empty()) {
                const auto at = number(offset);
                if (!at || *at > largest_disk_sectors)
                    return Extents::failure("damaged VMDK extent line");
                extent.offset_sectors = *at;
            }
        } else {
            return Extents::failure("VMDK extents of kind " + std::string(kind) + " are not read");
        }
        if (extents.size() == most_extents)
            return Extents::failure("too many VMDK extents");
        extents.push_back(std::move(extent));
    }
    if (extents.empty())
        return Extents::failure("the VMDK descriptor names no extent");
    return extents;
}

Decoded<ImageView> vmdk_sparse_disk(const ImageView& file) {
    auto head = read_whole(file, 0, header_bytes);
    if (!head)
        return Result::failure("damaged VMDK header");
    // A descriptor inside the file may name a parent.
    const std::uint64_t descriptor_at = little_u64(*head, header::descriptor_offset);
    const std::uint64_t descriptor_sectors = little_u64(*head, header::descriptor_size);
    if (descriptor_at != 0 && descriptor_sectors != 0 &&
        descriptor_sectors <= largest_embedded_descriptor / sector_bytes &&
        descriptor_at <= file.size() / sector_bytes) {
        if (const auto text = read_whole(
                file, descriptor_at * sector_bytes,
                static_cast<std::size_t>(std::min(descriptor_sectors * sector_bytes,
                                                  file.size() - descriptor_at * sector_bytes)))) {
            const std::string_view descriptor(reinterpret_cast<const char*>(text->data()),
                                              text->size());
            const auto extents = parse_vmdk_descriptor(descriptor.substr(0, descriptor.find('\0')));
            if (!extents && extents.reason() == "VMDK parent disk needed")
                return Result::failure(extents.reason());
        }
    }
    if (little_u64(*head, header::directory_offset) == directory_at_end) {
        if (file.size() < footer_from_end)
            return Result::failure("damaged VMDK footer");
        head = read_whole(file, file.size() - footer_from_end, header_bytes);
        if (!head || !std::equal(sparse_magic.begin(), sparse_magic.end(), head->begin()))
            return Result::failure("damaged VMDK footer");
    }
    const std::uint32_t flags = little_u32(*head, header::flags);
    const std::uint64_t capacity = little_u64(*head, header::capacity);
    const std::uint64_t grain = little_u64(*head, header::grain_size);
    const std::uint32_t table_entries = little_u32(*head, header::entries_per_table);
    const std::uint64_t directory_at = little_u64(*head, header::directory_offset);
    if (grain < smallest_grain_sectors || grain > largest_grain_sectors ||
        (grain & (grain - 1)) != 0 || table_entries == 0 || table_entries > most_table_entries ||
        capacity > largest_disk_sectors)
        return Result::failure("damaged VMDK header");
    const bool compressed = (flags & flag::compressed) != 0;
    if (compressed) {
        if (little_u16(*head, header::compress_algorithm) != deflate_algorithm)
            return Result::failure("VMDK compression other than deflate is not read");
        if (!can_inflate())
            return Result::failure(
                "compressed VMDK grains need zlib, which the program was built without");
    }
    const std::uint64_t covered = grain * table_entries;
    const std::uint64_t entries = capacity / covered + (capacity % covered != 0);
    if (entries > most_directory_entries || directory_at > file.size() / sector_bytes)
        return Result::failure("VMDK grain directory outside the file");
    const auto directory_bytes =
        read_whole(file, directory_at * sector_bytes, static_cast<std::size_t>(entries * 4));
    if (!directory_bytes)
        return Result::failure("VMDK grain directory outside the file");
    std::vector<std::uint32_t> directory(static_cast<std::size_t>(entries));
    for (std::size_t i = 0; i < directory.size(); ++i)
        directory[i] = little_u32(*directory_bytes, i * 4);
    return mapped_disk_view(
        file, std::make_shared<const SparseMap>(file, capacity * sector_bytes, grain * sector_bytes,
                                                table_entries, std::move(directory), compressed,
                                                (flags & flag::zeroed_grain_entries) != 0));
}

Decoded<ImageView> vmdk_disk(std::span<const VmdkExtent> extents,
                             std::span<const ImageView> files) {
    if (files.size() != extents.size())
        return Result::failure("a VMDK extent without its file");
    std::vector<ImageView> parts;
    for (std::size_t i = 0; i < extents.size(); ++i) {
        const auto& extent = extents[i];
        const std::uint64_t bytes = extent.sectors * sector_bytes;
        if (extent.kind == VmdkExtent::Kind::zero) {
            parts.push_back(ImageView(std::make_shared<ZeroSource>(bytes)));
            continue;
        }
        if (extent.kind == VmdkExtent::Kind::flat) {
            const std::uint64_t from = extent.offset_sectors * sector_bytes;
            if (from > files[i].size() || files[i].size() - from < bytes)
                return Result::failure(extent.file + ": shorter than its VMDK extent");
            parts.push_back(files[i].range(from, bytes));
            continue;
        }
        auto sparse = vmdk_sparse_disk(files[i]);
        if (!sparse)
            return Result::failure(extent.file + ": " + sparse.reason());
        if (sparse->size() < bytes)
            return Result::failure(extent.file + ": smaller than its VMDK extent");
        parts.push_back(sparse->range(0, bytes));
    }
    if (parts.size() == 1)
        return parts.front();
    return ImageView::joined(std::move(parts));
}

} // namespace morvile
