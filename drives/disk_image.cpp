// The choice of reader for a path: cue sheets by their name, every other disk by its bytes.
#include "drives/disk_image.hpp"

#include "dos/short_name.hpp"
#include "drives/image_file.hpp"
#include "media/cue_sheet.hpp"
#include "media/disk_probe.hpp"
#include "media/iso_volume.hpp"

#include <optional>
#include <string_view>

namespace morvile {
namespace {

// Cue sheets are a few hundred bytes; one longer than this is no cue sheet.
constexpr std::size_t max_cue_sheet_bytes = 64 * 1024;

std::unique_ptr<Volume> open_cue_sheet(const std::string& host_path, const CodePage& code_page) {
    const auto sheet = open_image_file(host_path);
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
    const auto image = open_image_file(image_path);
    if (!image)
        return nullptr;
    return open_iso_volume(image->user_data(cue->track), code_page);
}

} // namespace

std::unique_ptr<Volume> open_disk_image(const std::string& host_path, const CodePage& code_page) {
    if (is_cue_sheet_name(host_path))
        return open_cue_sheet(host_path, code_page);
    const auto image = open_image_file(host_path);
    return image ? open_disk_volume(*image, code_page) : nullptr;
}

bool is_cue_sheet_name(std::string_view path) {
    constexpr std::string_view suffix = ".cue";
    return path.size() > suffix.size() &&
           same_dos_name(path.substr(path.size() - suffix.size()), suffix);
}

} // namespace morvile
