// The VHD reader: the footer, the dynamic disk header and the block allocation table.
#include "media/vhd_image.hpp"

#include "media/byte_cursor.hpp"
#include "media/byte_order.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace morvile {
namespace {

constexpr std::size_t footer_bytes = 512;
constexpr std::size_t old_footer_bytes = 511;
constexpr std::size_t dynamic_header_bytes = 1024;
constexpr std::uint64_t sector_bytes = 512;
constexpr std::string_view footer_cookie = "conectix";
constexpr std::string_view dynamic_cookie = "cxsparse";

namespace footer {
constexpr std::size_t data_offset = 16;
constexpr std::size_t current_size = 48;
constexpr std::size_t disk_type = 60;
constexpr std::size_t checksum = 64;
} // namespace footer

namespace dynamic_header {
constexpr std::size_t table_offset = 16;
constexpr std::size_t max_entries = 28;
constexpr std::size_t block_size = 32;
constexpr std::size_t checksum = 36;
} // namespace dynamic_header

namespace disk_type {
constexpr std::uint32_t fixed = 2;
constexpr std::uint32_t dynamic = 3;
constexpr std::uint32_t differencing = 4;
} // namespace disk_type

// Blocks are 2 MiB as written; anything from a sector to 256 MiB is taken. A table of more
// entries than a 2 TiB disk of the smallest blocks has is damage.
constexpr std::uint64_t largest_block = std::uint64_t{256} << 20;
constexpr std::uint32_t most_entries = 1U << 24;

using Result = Decoded<VhdDisk>;

bool has_cookie(std::span<const std::uint8_t> bytes, std::string_view cookie) {
    return bytes.size() >= cookie.size() && std::equal(cookie.begin(), cookie.end(), bytes.begin());
}

// The one's complement of the sum of every byte but the check sum's own four.
bool checksum_holds(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (i < at || i >= at + 4)
            sum += bytes[i];
    return ~sum == big_u32(bytes, at);
}

// A footer found, and whether it was the copy at the start of the file.
struct Footer {
    std::vector<std::uint8_t> bytes;
    bool at_start = false;
};

// The footer whose cookie and check sum hold: at the end (512 or 511 bytes), then the copy at
// the start; else why none does.
Decoded<Footer> find_footer(const ImageView& file) {
    const std::array<std::pair<std::uint64_t, std::size_t>, 3> places{
        std::pair{file.size() >= footer_bytes ? file.size() - footer_bytes : ~std::uint64_t{0},
                  footer_bytes},
        std::pair{file.size() >= old_footer_bytes ? file.size() - old_footer_bytes
                                                  : ~std::uint64_t{0},
                  old_footer_bytes},
        std::pair{std::uint64_t{0}, footer_bytes},
    };
    bool damaged = false;
    for (const auto& [offset, length] : places) {
        auto bytes = read_whole(file, offset, length);
        if (!bytes || !has_cookie(*bytes, footer_cookie))
            continue;
        if (checksum_holds(*bytes, footer::checksum))
            return Footer{std::move(*bytes),
                          offset == 0 && length == footer_bytes && file.size() != footer_bytes};
        damaged = true;
    }
    return Decoded<Footer>::failure(damaged ? "damaged VHD footer check sum" : "no VHD footer");
}

Result read_dynamic(const ImageView& file, std::uint64_t disk_bytes, std::uint64_t header_at) {
    const auto header = read_whole(file, header_at, dynamic_header_bytes);
    if (!header || !has_cookie(*header, dynamic_cookie))
        return Result::failure("damaged VHD dynamic disk header");
    if (!checksum_holds(*header, dynamic_header::checksum))
        return Result::failure("damaged VHD dynamic disk header check sum");
    const std::uint64_t table_at = big_u64(*header, dynamic_header::table_offset);
    const std::uint32_t entries = big_u32(*header, dynamic_header::max_entries);
    const std::uint32_t block = big_u32(*header, dynamic_header::block_size);
    if (block < sector_bytes || block > largest_block || block % sector_bytes != 0 ||
        entries > most_entries)
        return Result::failure("damaged VHD dynamic disk header");
    if (std::uint64_t{entries} * block < disk_bytes)
        return Result::failure("VHD block table shorter than its disk");
    const auto table = read_whole(file, table_at, std::size_t{entries} * 4);
    if (!table)
        return Result::failure("VHD block table outside the file");
    VhdDisk disk;
    disk.disk_bytes = disk_bytes;
    disk.dynamic = true;
    disk.block_bytes = block;
    // One bit a sector, in whole sectors.
    const std::uint64_t bitmap = (block / sector_bytes + 7) / 8;
    disk.bitmap_bytes = (bitmap + sector_bytes - 1) / sector_bytes * sector_bytes;
    disk.table.resize(entries);
    for (std::uint32_t i = 0; i < entries; ++i)
        disk.table[i] = big_u32(*table, std::size_t{i} * 4);
    return disk;
}

// A dynamic disk's bytes: each request cut at the blocks, read from the file or made of zeros.
class DynamicDiskSource final : public ByteSource {
public:
    DynamicDiskSource(ImageView file, VhdDisk disk)
        : file_(std::move(file)), disk_(std::move(disk)) {}

    std::uint64_t size() const override { return disk_.disk_bytes; }

    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length,
                                       ReadBuffer& buffer) const override {
        const auto first = disk_.locate(offset);
        if (first.length >= length && first.file_offset)
            return read_file(*first.file_offset, length, buffer);
        std::uint8_t* const out = buffer.room(length);
        std::size_t done = 0;
        while (done < length) {
            const auto piece = disk_.locate(offset + done);
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.length, length - done));
            if (count == 0)
                break;
            if (!piece.file_offset) {
                std::fill_n(out + done, count, std::uint8_t{0});
                done += count;
                continue;
            }
            const auto bytes = read_file(*piece.file_offset, count, scratch_);
            std::copy(bytes.begin(), bytes.end(), out + done);
            done += bytes.size();
            if (bytes.size() < count)
                break;
        }
        return {out, done};
    }

private:
    // A block the file ends inside of reads as zeros past the file's end, as the file grown
    // to its full length would.
    std::span<const std::uint8_t> read_file(std::uint64_t at, std::size_t length,
                                            ReadBuffer& buffer) const {
        const std::uint64_t inside = at < file_.size() ? file_.size() - at : 0;
        if (inside >= length)
            return file_.read(at, length, buffer);
        const auto available = static_cast<std::size_t>(inside);
        // Room for the whole piece first, so the file's bytes read into it stay where they are.
        std::uint8_t* const out = buffer.room(length);
        const auto head =
            available > 0 ? file_.read(at, available, buffer) : std::span<const std::uint8_t>{};
        if (head.size() < available)
            return head;
        if (head.data() != out)
            std::copy(head.begin(), head.end(), out);
        std::fill_n(out + available, length - available, std::uint8_t{0});
        return {out, length};
    }

    ImageView file_;
    VhdDisk disk_;
    // The file's bytes of one piece, before they join the others in the caller's buffer.
    mutable ReadBuffer scratch_;
};

} // namespace

VhdDisk::Piece VhdDisk::locate(std::uint64_t offset) const {
    if (offset >= disk_bytes)
        return {std::nullopt, 0};
    if (!dynamic)
        return {offset, disk_bytes - offset};
    const std::uint64_t index = offset / block_bytes;
    const std::uint64_t within = offset % block_bytes;
    const std::uint64_t length = std::min(block_bytes - within, disk_bytes - offset);
    if (index >= table.size() || table[index] == unallocated)
        return {std::nullopt, length};
    // The bitmap says which sectors were written; a dynamic disk's unwritten sectors hold
    // zeros in the block as well, so the data is read as it stands.
    return {std::uint64_t{table[index]} * sector_bytes + bitmap_bytes + within, length};
}

bool looks_like_vhd(const ImageView& file) {
    const auto has_at = [&](std::uint64_t offset) {
        const auto bytes = read_whole(file, offset, footer_cookie.size());
        return bytes && has_cookie(*bytes, footer_cookie);
    };
    return (file.size() >= footer_bytes && has_at(file.size() - footer_bytes)) ||
           (file.size() >= old_footer_bytes && has_at(file.size() - old_footer_bytes)) || has_at(0);
}

Decoded<VhdDisk> decode_vhd(const ImageView& file) {
    const auto found = find_footer(file);
    if (!found)
        return Result::failure(found.reason());
    const std::vector<std::uint8_t>& footer = found->bytes;
    const std::uint64_t disk_bytes = big_u64(footer, footer::current_size);
    const std::uint32_t type = big_u32(footer, footer::disk_type);
    if (type == disk_type::differencing)
        return Result::failure("differencing VHD disks are not supported");
    if (type == disk_type::dynamic)
        return read_dynamic(file, disk_bytes, big_u64(footer, footer::data_offset));
    // Only a dynamic disk keeps a copy of its footer at the start.
    if (type != disk_type::fixed || found->at_start)
        return Result::failure("unknown VHD disk type " + std::to_string(type));
    if (disk_bytes > file.size() - std::min<std::uint64_t>(file.size(), footer.size()))
        return Result::failure("VHD file shorter than its disk");
    VhdDisk disk;
    disk.disk_bytes = disk_bytes;
    return disk;
}

ImageView vhd_disk_view(const ImageView& file, VhdDisk disk) {
    if (!disk.dynamic)
        return file.range(0, disk.disk_bytes);
    return ImageView(std::make_shared<DynamicDiskSource>(file, std::move(disk)));
}

} // namespace morvile
