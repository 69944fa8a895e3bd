// Telling disk kinds apart: FAT, ISO 9660 (cooked, raw, cue sheet), partitioned disks.
#include "media/disk_image.hpp"

#include "media/cue_sheet.hpp"
#include "media/fat_layout.hpp"
#include "media/fat_volume.hpp"
#include "media/image_file.hpp"
#include "media/iso_volume.hpp"

#include <optional>
#include <string_view>

namespace morvile {
namespace {

// Cue sheets are a few hundred bytes; one longer than this is no cue sheet.
constexpr std::size_t max_cue_sheet_bytes = 64 * 1024;

std::unique_ptr<Volume> open_cue_sheet(const std::string& host_path) {
    const auto sheet = ImageFile::open(host_path);
    if (!sheet || sheet->size() > max_cue_sheet_bytes)
        return nullptr;
    ReadBuffer buffer;
    const auto bytes = sheet->read(0, static_cast<std::size_t>(sheet->size()), buffer);
    const auto cue = parse_cue_sheet(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!cue)
        return nullptr;
    std::string image_path = cue->file;
    if (!image_path.starts_with('/')) {
        const auto slash = host_path.rfind('/');
        if (slash != std::string::npos)
            image_path.insert(0, host_path.substr(0, slash + 1));
    }
    auto image = ImageFile::open(image_path);
    if (!image || !holds_iso_descriptor(*image, cue->track))
        return nullptr;
    return open_iso_volume(std::move(*image), cue->track);
}

} // namespace

std::unique_ptr<Volume> open_disk_image(const std::string& host_path) {
    if (is_cue_sheet_name(host_path))
        return open_cue_sheet(host_path);
    auto image = ImageFile::open(host_path);
    if (!image)
        return nullptr;
    // A volume boot sector carries the same 0x55AA signature as an MBR: its BPB decides.
    if (starts_with_fat_boot_sector(*image)) {
        const auto layout = fat_layout_at(*image, 0);
        return layout ? open_fat_volume(std::move(*image), *layout) : nullptr;
    }
    if (const auto track = find_iso_track(*image))
        return open_iso_volume(std::move(*image), *track);
    if (const auto layout = fat_layout_in_partitions(*image))
        return open_fat_volume(std::move(*image), *layout);
    if (const auto layout = fat_layout_by_media_byte(*image))
        return open_fat_volume(std::move(*image), *layout);
    return nullptr;
}

} // namespace morvile
