// The choice of reader for a path: cue sheets by their name, every other disk by its bytes.
#include "drives/disk_image.hpp"

#include "dos/short_name.hpp"
#include "drives/archive.hpp"
#include "drives/image_file.hpp"
#include "drives/same_name.hpp"
#include "media/cue_sheet.hpp"
#include "media/disk_probe.hpp"
#include "media/iso_volume.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace morvile {
namespace {

// Cue sheets are a few hundred bytes; one longer than this is no cue sheet.
constexpr std::size_t max_cue_sheet_bytes = 64 * 1024;

OpenedVolume cannot_open(int error) {
    return OpenedVolume::failure(std::strerror(error != 0 ? error : EIO));
}

OpenedVolume open_cue_sheet(const std::string& host_path, const CodePage& code_page) {
    errno = 0;
    const auto sheet = view_of_host_file(host_path);
    if (!sheet)
        return cannot_open(errno);
    if (sheet->size() > max_cue_sheet_bytes)
        return OpenedVolume::failure("too long for a cue sheet");
    ReadBuffer buffer;
    const auto bytes = sheet->read(0, static_cast<std::size_t>(sheet->size()), buffer);
    const auto cue = parse_cue_sheet(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!cue)
        return OpenedVolume::failure("the cue sheet names no data track in a binary file");
    const std::string image_path = named_file(host_path, cue->file);
    errno = 0;
    const auto image = view_of_host_file(image_path);
    if (!image)
        return OpenedVolume::failure(image_path + ": " + std::strerror(errno != 0 ? errno : EIO));
    auto volume = open_iso_volume(image->user_data(cue->track), code_page);
    if (!volume)
        return OpenedVolume::failure("no ISO 9660 disc in the cue sheet's data track");
    return volume;
}

// The image in a file that came out of a container: the file, or at most one compressed file
// more unpacked.
Decoded<ImageView> image_of_unpacked(const ImageView& file, bool inside_archive,
                                     std::uint64_t memory) {
    using Result = Decoded<ImageView>;
    const auto kind = container_of(file);
    if (kind == Container::none)
        return file;
    if (!inside_archive)
        return Result::failure("a compressed file inside a compressed file is not read");
    if (kind == Container::archive)
        return Result::failure("an archive inside an archive is not read");
    const auto inner = unpack_file(file, 0, true, memory);
    if (!inner)
        return inner;
    return image_of_unpacked(*inner, false, memory);
}

OpenedVolume open_member(const ImageView& container, std::size_t index, const CodePage& code_page) {
    const auto unpacked = unpack_file(container, index, false);
    if (!unpacked)
        return OpenedVolume::failure(unpacked.reason());
    const auto image = image_of_unpacked(*unpacked, true, max_unpacked_in_memory);
    if (!image)
        return OpenedVolume::failure(image.reason());
    return volume_of_image(*image, code_page);
}

// A compressed file or an archive: the member asked for, or the first that is a disk.
OpenedVolume open_container(const ImageView& container, const DiskSource& disk,
                            const CodePage& code_page) {
    if (!can_unpack())
        return OpenedVolume::failure(cannot_unpack_reason);
    if (disk.member)
        return open_member(container, *disk.member, code_page);
    const auto names = list_files(container);
    if (!names)
        return OpenedVolume::failure(names.reason());
    if (names->empty())
        return OpenedVolume::failure("an archive of no files");
    if (names->size() == 1)
        return open_member(container, 0, code_page);
    for (std::size_t i = 0; i < names->size(); ++i)
        if (auto opened = open_member(container, i, code_page))
            return opened;
    return OpenedVolume::failure("no disk image among the archive's " +
                                 std::to_string(names->size()) + " files");
}

} // namespace

OpenedVolume volume_of_disk_source(const DiskSource& disk, const CodePage& code_page) {
    if (!disk.refused.empty())
        return OpenedVolume::failure(disk.refused);
    if (disk.held && stamp_of(disk.host_path) == disk.held->of)
        return volume_of_image(disk.held->image, code_page);
    const std::string& host_path = disk.host_path;
    if (is_cue_sheet_name(host_path))
        return open_cue_sheet(host_path, code_page);
    errno = 0;
    const auto image = view_of_host_file(host_path);
    if (!image)
        return cannot_open(errno);
    if (container_of(*image) != Container::none)
        return open_container(*image, disk, code_page);
    return volume_of_image(*image, code_page);
}

std::optional<ImageView> member_disk_image(const ImageView& unpacked, std::uint64_t memory) {
    auto image = image_of_unpacked(unpacked, true, memory);
    if (!image || !volume_of_image(*image, CodePage()))
        return std::nullopt;
    return std::move(*image);
}

bool is_cue_sheet_name(std::string_view path) {
    constexpr std::string_view suffix = ".cue";
    return path.size() > suffix.size() &&
           same_dos_name(path.substr(path.size() - suffix.size()), suffix);
}

} // namespace morvile
