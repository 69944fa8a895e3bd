// The order in which a disk's bytes are asked what kind of disk they hold.
#include "media/disk_probe.hpp"

#include "media/fat_layout.hpp"
#include "media/fat_volume.hpp"
#include "media/iso_volume.hpp"

namespace morvile {

std::unique_ptr<Volume> open_disk_volume(const ImageView& disk, const CodePage& code_page) {
    // A volume boot sector carries the same 0x55AA signature as an MBR: its BPB decides.
    if (starts_with_fat_boot_sector(disk)) {
        const auto layout = fat_layout_at(disk);
        return layout ? open_fat_volume(disk, *layout) : nullptr;
    }
    if (const auto track = find_iso_track(disk))
        return open_iso_volume(disk.user_data(*track), code_page);
    if (const auto found = first_fat_partition(disk))
        return open_fat_volume(found->volume, found->layout);
    if (const auto layout = fat_layout_by_media_byte(disk))
        return open_fat_volume(disk, *layout);
    return nullptr;
}

} // namespace morvile
