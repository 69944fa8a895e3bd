// The order in which a disk's bytes are asked what kind of disk they hold.
#include "media/disk_probe.hpp"

#include "media/fat_layout.hpp"
#include "media/fat_volume.hpp"
#include "media/imd_image.hpp"
#include "media/iso_volume.hpp"
#include "media/nrg_image.hpp"
#include "media/td0_image.hpp"
#include "media/vhd_image.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace morvile {
namespace {

// A floppy image file holds at most its raw image plus headers; a larger file is none.
constexpr std::uint64_t largest_floppy_file = std::uint64_t{64} << 20;
constexpr std::size_t signature_bytes = 4;

OpenedVolume opened(std::unique_ptr<Volume> volume, const char* kind) {
    if (!volume)
        return OpenedVolume::failure(std::string("no FAT or ISO 9660 disk in the ") + kind +
                                     " image");
    return volume;
}

OpenedVolume open_floppy(const ImageView& file, bool imd, const CodePage& code_page) {
    const char* kind = imd ? "ImageDisk" : "Teledisk";
    if (file.size() > largest_floppy_file)
        return OpenedVolume::failure(std::string(kind) + " file larger than any floppy's");
    ReadBuffer buffer;
    const auto bytes = file.read(0, static_cast<std::size_t>(file.size()), buffer);
    if (bytes.size() != file.size())
        return OpenedVolume::failure("read error");
    auto raw = imd ? decode_imd(bytes) : decode_td0(bytes);
    if (!raw)
        return OpenedVolume::failure(raw.reason());
    return opened(volume_of_plain_disk(ImageView::of_memory(std::move(*raw)), code_page), kind);
}

OpenedVolume open_vhd(const ImageView& file, const CodePage& code_page) {
    auto disk = decode_vhd(file);
    if (!disk)
        return OpenedVolume::failure(disk.reason());
    return opened(volume_of_plain_disk(vhd_disk_view(file, std::move(*disk)), code_page), "VHD");
}

// The first track whose user data holds an ISO 9660 disc at its sector 16.
OpenedVolume open_nrg(const ImageView& file, const CodePage& code_page) {
    const auto tracks = decode_nrg(file);
    if (!tracks)
        return OpenedVolume::failure(tracks.reason());
    ReadBuffer buffer;
    for (const auto& t : *tracks) {
        DataTrack track{t.start, t.sector_bytes, 0};
        if (t.sector_bytes == 2336) {
            track.data_offset = 8; // the subheader of mode 2 form 1
        } else if (t.sector_bytes != DataTrack::cooked_sector_bytes) {
            // A raw sector says its mode after the sync pattern; audio has none.
            const auto head = file.read(t.start, 16, buffer);
            if (head.size() < 16 || head[0] != 0 || head[1] != 0xFF || head[11] != 0)
                continue;
            track.data_offset =
                head[15] == 2 ? DataTrack::mode2_data_offset : DataTrack::mode1_data_offset;
        }
        if (auto volume = open_iso_volume(file.range(0, t.end).user_data(track), code_page))
            return volume;
    }
    return OpenedVolume::failure("no ISO 9660 disc in the Nero image's tracks");
}

} // namespace

OpenedVolume volume_of_image(const ImageView& disk, const CodePage& code_page) {
    ReadBuffer buffer;
    const auto head = disk.read(0, signature_bytes, buffer);
    std::array<std::uint8_t, signature_bytes> start{};
    std::copy(head.begin(), head.end(), start.begin());
    if (looks_like_imd(start))
        return open_floppy(disk, true, code_page);
    if (looks_like_td0(start) && !starts_with_fat_boot_sector(disk))
        return open_floppy(disk, false, code_page);
    if (looks_like_vhd(disk))
        return open_vhd(disk, code_page);
    if (looks_like_nrg(disk))
        return open_nrg(disk, code_page);
    auto volume = volume_of_plain_disk(disk, code_page);
    if (!volume)
        return OpenedVolume::failure("not a disk image of a kind the program reads");
    return volume;
}

std::unique_ptr<Volume> volume_of_plain_disk(const ImageView& disk, const CodePage& code_page) {
    // A volume boot sector carries the same 0x55AA signature as an MBR: its BPB decides.
    if (starts_with_fat_boot_sector(disk)) {
        const auto layout = fat_layout_at(disk);
        return layout ? open_fat_volume(disk, *layout) : nullptr;
    }
    if (auto volume = open_iso_image(disk, code_page))
        return volume;
    if (const auto found = first_fat_partition(disk))
        return open_fat_volume(found->volume, found->layout);
    if (const auto layout = fat_layout_by_media_byte(disk))
        return open_fat_volume(disk, *layout);
    return nullptr;
}

} // namespace morvile
