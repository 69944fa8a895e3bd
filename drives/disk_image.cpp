// The choice of reader for a path: cue sheets by their name, every other disk by its bytes.
#include "drives/disk_image.hpp"

#include "dos/short_name.hpp"
#include "drives/image_file.hpp"
#include "drives/same_name.hpp"
#include "media/cue_sheet.hpp"
#include "media/disk_probe.hpp"
#include "media/iso_volume.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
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
    const auto sheet = open_image_file(host_path);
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
    const auto image = open_image_file(image_path);
    if (!image)
        return OpenedVolume::failure(image_path + ": " + std::strerror(errno != 0 ? errno : EIO));
    auto volume = open_iso_volume(image->user_data(cue->track), code_page);
    if (!volume)
        return OpenedVolume::failure("no ISO 9660 disc in the cue sheet's data track");
    return volume;
}

} // namespace

OpenedVolume open_disk_source(const DiskSource& disk, const CodePage& code_page) {
    const std::string& host_path = disk.host_path;
    if (is_cue_sheet_name(host_path))
        return open_cue_sheet(host_path, code_page);
    errno = 0;
    const auto image = open_image_file(host_path);
    if (!image)
        return cannot_open(errno);
    return open_image_volume(*image, code_page);
}

std::unique_ptr<Volume> open_disk_image(const std::string& host_path, const CodePage& code_page) {
    auto opened = open_disk_source({host_path}, code_page);
    return opened ? std::move(*opened) : nullptr;
}

bool is_cue_sheet_name(std::string_view path) {
    constexpr std::string_view suffix = ".cue";
    return path.size() > suffix.size() &&
           same_dos_name(path.substr(path.size() - suffix.size()), suffix);
}

} // namespace morvile
