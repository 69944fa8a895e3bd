// The order in which a disk's bytes are asked what kind of disk they hold.
#include "media/disk_probe.hpp"

#include "media/block_images.hpp"
#include "media/cd_image_track.hpp"
#include "media/cqm_image.hpp"
#include "media/ecm_image.hpp"
#include "media/fat_layout.hpp"
#include "media/fat_volume.hpp"
#include "media/hfe_image.hpp"
#include "media/imd_image.hpp"
#include "media/iso_volume.hpp"
#include "media/nrg_image.hpp"
#include "media/qcow_image.hpp"
#include "media/td0_image.hpp"
#include "media/vhd_image.hpp"
#include "media/vhdx_image.hpp"
#include "media/vmdk_image.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {
namespace {

// A floppy image file holds at most its raw image plus headers; a larger file is none.
constexpr std::uint64_t largest_floppy_file = std::uint64_t{64} << 20;
constexpr std::size_t signature_bytes = 4;

constexpr std::string_view no_known_disk = "not a disk image of a kind the program reads";

// One kind of disk: whether the bytes are of that kind, and the volume on them or the reason
// they cannot be read. The first row whose bytes look like its kind decides.
struct DiskFormat {
    std::string_view name;
    bool (*looks_like)(const ImageView& disk);
    OpenedVolume (*open)(const ImageView& disk, const CodePage& code_page);
};

std::array<std::uint8_t, signature_bytes> start_of(const ImageView& disk) {
    ReadBuffer buffer;
    const auto head = disk.read(0, signature_bytes, buffer);
    std::array<std::uint8_t, signature_bytes> start{};
    std::copy(head.begin(), head.end(), start.begin());
    return start;
}

OpenedVolume no_volume_in(const ImageView& disk, const CodePage& code_page, const char* kind);

OpenedVolume
open_floppy(const ImageView& file, const CodePage& code_page, const char* kind,
            Decoded<std::vector<std::uint8_t>> (*decode)(std::span<const std::uint8_t>)) {
    if (file.size() > largest_floppy_file)
        return OpenedVolume::failure(std::string(kind) + " file larger than any floppy's");
    ReadBuffer buffer;
    const auto bytes = file.read(0, static_cast<std::size_t>(file.size()), buffer);
    if (bytes.size() != file.size())
        return OpenedVolume::failure("read error");
    auto raw = decode(bytes);
    if (!raw)
        return OpenedVolume::failure(raw.reason());
    return no_volume_in(ImageView::of_memory(std::move(*raw)), code_page, kind);
}

bool looks_like_imd_file(const ImageView& disk) {
    return looks_like_imd(start_of(disk));
}

OpenedVolume open_imd(const ImageView& disk, const CodePage& code_page) {
    return open_floppy(disk, code_page, "ImageDisk", decode_imd);
}

// "TD" also begins a boot sector's jump on some disks: a FAT boot sector there is a FAT disk.
bool looks_like_td0_file(const ImageView& disk) {
    return looks_like_td0(start_of(disk)) && !starts_with_fat_boot_sector(disk);
}

OpenedVolume open_td0(const ImageView& disk, const CodePage& code_page) {
    return open_floppy(disk, code_page, "Teledisk", decode_td0);
}

bool looks_like_cqm_file(const ImageView& disk) {
    return looks_like_cqm(start_of(disk));
}

OpenedVolume open_cqm(const ImageView& disk, const CodePage& code_page) {
    return open_floppy(disk, code_page, "CopyQM", decode_cqm);
}

bool looks_like_qrst_file(const ImageView& disk) {
    return looks_like_qrst(start_of(disk));
}

OpenedVolume open_qrst(const ImageView& disk, const CodePage& code_page) {
    return open_floppy(disk, code_page, "QRST", decode_qrst);
}

bool looks_like_hfe_file(const ImageView& disk) {
    constexpr std::size_t magic_bytes = 8;
    ReadBuffer buffer;
    return looks_like_hfe(disk.read(0, magic_bytes, buffer));
}

OpenedVolume open_hfe(const ImageView& disk, const CodePage& code_page) {
    return open_floppy(disk, code_page, "HFE", decode_hfe);
}

OpenedVolume open_vhd(const ImageView& file, const CodePage& code_page) {
    auto disk = decode_vhd(file);
    if (!disk)
        return OpenedVolume::failure(disk.reason());
    return no_volume_in(vhd_disk_view(file, std::move(*disk)), code_page, "VHD");
}

// A virtual machine's disk, read as the whole disk it holds.
template <Decoded<ImageView> (*decode)(const ImageView&)>
OpenedVolume open_vm_disk(const ImageView& file, const CodePage& code_page, const char* kind) {
    const auto disk = decode(file);
    if (!disk)
        return OpenedVolume::failure(disk.reason());
    return no_volume_in(*disk, code_page, kind);
}

OpenedVolume open_qcow(const ImageView& file, const CodePage& code_page) {
    return open_vm_disk<qcow_disk>(file, code_page, "qcow");
}

OpenedVolume open_vdi(const ImageView& file, const CodePage& code_page) {
    return open_vm_disk<vdi_disk>(file, code_page, "VDI");
}

OpenedVolume open_qed(const ImageView& file, const CodePage& code_page) {
    return open_vm_disk<qed_disk>(file, code_page, "QED");
}

OpenedVolume open_vhdx(const ImageView& file, const CodePage& code_page) {
    return open_vm_disk<vhdx_disk>(file, code_page, "VHDX");
}

OpenedVolume open_vmdk(const ImageView& file, const CodePage& code_page) {
    return open_vm_disk<vmdk_sparse_disk>(file, code_page, "VMDK");
}

OpenedVolume open_parallels(const ImageView& file, const CodePage& code_page) {
    return open_vm_disk<parallels_disk>(file, code_page, "Parallels");
}

// The first track whose user data holds an ISO 9660 disc at its sector 16.
OpenedVolume open_nrg(const ImageView& file, const CodePage& code_page) {
    const auto tracks = decode_nrg(file);
    if (!tracks)
        return OpenedVolume::failure(tracks.reason());
    std::vector<ImageTrack> in_file;
    for (const auto& t : *tracks)
        in_file.push_back({t.start, t.end, t.sector_bytes});
    if (auto volume = open_first_iso_track(file, in_file, code_page))
        return volume;
    return OpenedVolume::failure("no ISO 9660 disc in the Nero image's tracks");
}

// An ECM file packs a raw image of any kind (a .bin, a Nero image): the image, rebuilt.
OpenedVolume open_ecm(const ImageView& file, const CodePage& code_page) {
    auto image = decode_ecm(file);
    if (!image)
        return OpenedVolume::failure(image.reason());
    if (looks_like_ecm(*image))
        return OpenedVolume::failure("an ECM file inside an ECM file is not read");
    auto volume = volume_of_image(*image, code_page);
    if (!volume)
        return OpenedVolume::failure("no FAT or ISO 9660 disk in the ECM image");
    return volume;
}

// The image formats, each known by its own signature, whose disk is read by the rows below.
constexpr std::array image_formats{
    DiskFormat{"ImageDisk", looks_like_imd_file, open_imd},
    DiskFormat{"Teledisk", looks_like_td0_file, open_td0},
    DiskFormat{"CopyQM", looks_like_cqm_file, open_cqm},
    DiskFormat{"QRST", looks_like_qrst_file, open_qrst},
    DiskFormat{"HFE", looks_like_hfe_file, open_hfe},
    DiskFormat{"ECM", looks_like_ecm, open_ecm},
    DiskFormat{"VHD", looks_like_vhd, open_vhd},
    DiskFormat{"VHDX", looks_like_vhdx, open_vhdx},
    DiskFormat{"qcow", looks_like_qcow, open_qcow},
    DiskFormat{"VMDK", looks_like_vmdk_sparse, open_vmdk},
    DiskFormat{"VDI", looks_like_vdi, open_vdi},
    DiskFormat{"QED", looks_like_qed, open_qed},
    DiskFormat{"Parallels", looks_like_parallels, open_parallels},
    DiskFormat{"Nero", looks_like_nrg, open_nrg},
};

OpenedVolume fat_volume_or_reason(const ImageView& volume, const FatLayout& layout,
                                  DiskKind kind = DiskKind::fat_image) {
    auto opened = open_fat_volume(volume, layout, kind);
    if (!opened)
        return OpenedVolume::failure("the FAT cannot be read");
    return opened;
}

// Plain disk bytes as the rows below ask them: what more than one row asks is read once.
class PlainDisk {
public:
    explicit PlainDisk(const ImageView& disk) : disk_(disk) {}

    const ImageView& view() const { return disk_; }

    const Decoded<IsoDiscFound>& iso_disc() {
        if (!iso_disc_)
            iso_disc_.emplace(find_iso_disc(disk_));
        return *iso_disc_;
    }

    // Sector 0 ends in 0x55AA wherever it holds a partition table, so without it no table is
    // looked for (under each sector size a disk may count it in).
    const Decoded<FatPartition>& fat_partition() {
        if (!fat_partition_) {
            ReadBuffer buffer;
            const auto mark = disk_.read(boot_mark_offset, boot_mark.size(), buffer);
            const bool marked =
                std::equal(mark.begin(), mark.end(), boot_mark.begin(), boot_mark.end());
            fat_partition_.emplace(
                marked ? first_fat_partition(disk_)
                       : Decoded<FatPartition>::failure(std::string(no_partition_table)));
        }
        return *fat_partition_;
    }

private:
    static constexpr std::uint64_t boot_mark_offset = 510;
    static constexpr std::array<std::uint8_t, 2> boot_mark{0x55, 0xAA};

    const ImageView& disk_;
    std::optional<Decoded<IsoDiscFound>> iso_disc_;
    std::optional<Decoded<FatPartition>> fat_partition_;
};

// One kind of plain disk bytes, asked as `DiskFormat` rows are.
struct PlainDiskFormat {
    std::string_view name;
    bool (*looks_like)(PlainDisk& disk);
    OpenedVolume (*open)(PlainDisk& disk, const CodePage& code_page);
};

bool starts_with_boot_sector(PlainDisk& disk) {
    return starts_with_fat_boot_sector(disk.view());
}

OpenedVolume open_fat_boot_sector(PlainDisk& disk, const CodePage&) {
    const auto layout = fat_layout_at(disk.view());
    if (!layout)
        return OpenedVolume::failure(layout.reason());
    return fat_volume_or_reason(disk.view(), *layout);
}

// A disc whose root is sound, unless a partition table claims the bytes: its FAT partition and
// every other partition of it begin where the disc's volume has ended. A real hybrid has a
// partition at sector 0 or inside the disc; a stick that held a small ISO and was partitioned
// and formatted since keeps the old disc whole before its first partition.
bool holds_sound_iso_disc(PlainDisk& disk) {
    const auto& disc = disk.iso_disc();
    if (!disc || !disc->root_sound)
        return false;
    const auto& partition = disk.fat_partition();
    return !partition || partition->first_partition_offset < disc->end;
}

// A disc whose descriptor is usable but whose root is not sound, where nothing else claims the
// bytes: a damaged disc, its root listed empty.
bool holds_damaged_iso_disc(PlainDisk& disk) {
    const auto& disc = disk.iso_disc();
    return disc && !disc->root_sound;
}

OpenedVolume open_iso_disc(PlainDisk& disk, const CodePage& code_page) {
    return open_iso_found(disk.view(), *disk.iso_disc(), code_page);
}

bool holds_fat_partition(PlainDisk& disk) {
    return static_cast<bool>(disk.fat_partition());
}

OpenedVolume open_fat_partition(PlainDisk& disk, const CodePage&) {
    const auto& found = disk.fat_partition();
    return fat_volume_or_reason(found->volume, found->layout, DiskKind::partitioned);
}

bool is_bpb_less_floppy(PlainDisk& disk) {
    return fat_layout_by_media_byte(disk.view()).has_value();
}

OpenedVolume open_bpb_less_floppy(PlainDisk& disk, const CodePage&) {
    return fat_volume_or_reason(disk.view(), *fat_layout_by_media_byte(disk.view()));
}

// The kinds of plain disk bytes. A volume boot sector carries the same 0x55AA signature as an
// MBR: its BPB decides. A disc's descriptor decides where it stands, not whether it is read: one
// whose root is sound comes before a partition table, one whose root is not (a stale "CD001"
// on a disk partitioned since, or a damaged disc) after everything else.
constexpr std::array plain_disk_formats{
    PlainDiskFormat{"FAT boot sector", starts_with_boot_sector, open_fat_boot_sector},
    PlainDiskFormat{"ISO 9660 disc", holds_sound_iso_disc, open_iso_disc},
    PlainDiskFormat{"partition table", holds_fat_partition, open_fat_partition},
    PlainDiskFormat{"BPB-less floppy", is_bpb_less_floppy, open_bpb_less_floppy},
    PlainDiskFormat{"damaged ISO 9660 disc", holds_damaged_iso_disc, open_iso_disc},
};

OpenedVolume open_plain_disk(const ImageView& view, const CodePage& code_page,
                             std::string_view unknown) {
    PlainDisk disk(view);
    for (const PlainDiskFormat& format : plain_disk_formats)
        if (format.looks_like(disk))
            return format.open(disk, code_page);
    // A boot sector or a partition table that no row takes may still be one, damaged: its
    // damage is the reason.
    if (auto damage = boot_sector_damage(view))
        return OpenedVolume::failure(std::move(*damage));
    if (const auto& partition = disk.fat_partition();
        !partition && partition.reason() != no_partition_table)
        return OpenedVolume::failure(partition.reason());
    if (const auto& disc = disk.iso_disc(); !disc && disc.reason() != no_iso_descriptor)
        return OpenedVolume::failure(disc.reason());
    return OpenedVolume::failure(std::string(unknown));
}

OpenedVolume no_volume_in(const ImageView& disk, const CodePage& code_page, const char* kind) {
    return open_plain_disk(disk, code_page,
                           std::string("no FAT or ISO 9660 disk in the ") + kind + " image");
}

} // namespace

OpenedVolume volume_of_image(const ImageView& disk, const CodePage& code_page) {
    for (const DiskFormat& format : image_formats)
        if (format.looks_like(disk))
            return format.open(disk, code_page);
    return volume_of_plain_disk(disk, code_page);
}

OpenedVolume volume_of_plain_disk(const ImageView& disk, const CodePage& code_page) {
    return open_plain_disk(disk, code_page, no_known_disk);
}

} // namespace morvile
