// Drive letters to host paths, and the volumes behind them.
#include "drives/drive_table.hpp"

#include "dos/dos_disks.hpp"
#include "drives/disk_image.hpp"
#include "drives/image_file.hpp"
#include "host/host_volume.hpp"
#include "host/read_ahead.hpp"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace morvile {

DriveTable DriveTable::from_environment(const std::function<const char*(const char*)>& getenv) {
    DriveTable table;
    std::string variable = "MORVILE_DRIVE_X";
    for (char letter = 'A'; letter < host_root_letter; ++letter) {
        variable.back() = letter;
        const char* value = getenv(variable.c_str());
        if (value != nullptr && *value != '\0')
            table.map(letter, value);
    }
    table.map(host_root_letter, "/");
    table.read_ahead_threads_ = read_ahead_threads(getenv("MORVILE_THREADS"));
    return table;
}

void DriveTable::map(char letter, std::string_view host_paths) {
    const auto index = drive_index(letter);
    if (!index)
        return;
    stacks_[*index] = DiskStack::from_paths(host_paths);
    unopened_[*index] = std::string(host_paths);
}

void DriveTable::map(char letter, DiskStack stack) {
    if (const auto index = drive_index(letter)) {
        stacks_[*index] = std::move(stack);
        unopened_[*index] = std::nullopt;
    }
}

void DriveTable::pin(char letter, PinnedFolder folder) {
    if (const auto index = drive_index(letter))
        pins_[*index] = std::move(folder);
}

void DriveTable::measure_at(char letter, std::string host_folder) {
    if (const auto index = drive_index(letter))
        figures_folders_[*index] = std::move(host_folder);
}

const std::optional<PinnedFolder>& DriveTable::pinned(char letter) const {
    static const std::optional<PinnedFolder> none;
    const auto index = drive_index(letter);
    return index ? pins_[*index] : none;
}

std::optional<std::string> DriveTable::host_path(char letter) const {
    const auto index = drive_index(letter);
    const DiskSource* disk = index ? stacks_[*index].single() : nullptr;
    if (disk == nullptr)
        return std::nullopt;
    return disk->host_path;
}

std::optional<HostFolderDrive> DriveTable::host_folder_drive(char letter) const {
    auto path = host_path(letter);
    if (!path)
        return std::nullopt;
    return HostFolderDrive{std::move(*path), pinned(letter)};
}

void DriveTable::set_code_page(const CodePage& code_page) {
    code_page_ = code_page;
}

std::unique_ptr<Volume> DriveTable::open_volume(char letter, std::size_t scan) {
    const auto index = drive_index(letter);
    if (index && unopened_[*index]) {
        stacks_[*index] = DiskStack::with_lists_opened(*unopened_[*index], unpack_memory_);
        unopened_[*index] = std::nullopt;
    }
    const DiskSource* disk = index ? stacks_[*index].disk(scan) : nullptr;
    if (disk == nullptr || disk->host_path.empty())
        return nullptr;
    auto opened = open_disk(letter, *disk);
    if (opened)
        return std::move(*opened);
    if (not_ready_note_)
        not_ready_note_(disk->label(), opened.reason());
    return nullptr;
}

OpenedVolume DriveTable::open_disk(char letter, const DiskSource& disk) const {
    const std::string& path = disk.host_path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return OpenedVolume::failure(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
        if (::access(path.c_str(), R_OK | X_OK) != 0)
            return OpenedVolume::failure(std::strerror(errno));
        const auto index = drive_index(letter);
        auto volume =
            open_host_volume(path, pinned(letter), index ? figures_folders_[*index] : std::nullopt,
                             code_page_, read_ahead_threads_);
        if (!volume)
            return OpenedVolume::failure("the folder cannot be read");
        return volume;
    }
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
        return volume_of_disk_source(disk, code_page_);
    return OpenedVolume::failure(std::string(kind_of_file(st.st_mode)) +
                                 ", not a folder, a disk image or a block device");
}

std::unique_ptr<Disks> HostDriveBay::open_disks() {
    const std::size_t scan = scans_++;
    return std::make_unique<DosDisks>(
        [this, scan](char letter) { return table_.open_volume(letter, scan); }, before_search_);
}

} // namespace morvile
