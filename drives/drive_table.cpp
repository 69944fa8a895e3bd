// Drive letters to host paths, and the volumes behind them.
#include "drives/drive_table.hpp"

#include "dos/dos_disks.hpp"
#include "drives/disk_image.hpp"
#include "drives/image_file.hpp"
#include "host/host_volume.hpp"
#include "host/read_ahead.hpp"
#include "host/utc_time.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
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
    named_[*index] = true;
}

void DriveTable::map(char letter, DiskStack stack) {
    if (const auto index = drive_index(letter)) {
        stacks_[*index] = std::move(stack);
        unopened_[*index] = std::nullopt;
        named_[*index] = true;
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

namespace {

// A path as it was opened, made absolute against the working folder where it is relative.
std::string absolute_path(const std::string& path) {
    if (path.starts_with('/'))
        return path;
    std::string folder(4096, '\0');
    if (::getcwd(folder.data(), folder.size()) == nullptr)
        return path;
    folder.resize(std::strlen(folder.c_str()));
    if (!folder.ends_with('/'))
        folder.push_back('/');
    return folder + path;
}

// The size of a block device, which its status does not give.
std::optional<std::int64_t> device_size(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return end < 0 ? std::nullopt : std::optional<std::int64_t>(end);
}

} // namespace

std::unique_ptr<Volume> DriveTable::open_volume(char letter, std::size_t scan,
                                                std::uint16_t disk_number) {
    return open_described(letter, scan, disk_number).volume;
}

OpenedDisk DriveTable::open_described(char letter, std::size_t scan, std::uint16_t disk_number) {
    OpenedDisk opened_disk;
    DiskOrigin& origin = opened_disk.origin;
    // The reason the drive is not ready, told where the user can mend it.
    const auto not_ready = [&](const std::string& name, std::string reason, bool told) {
        if (told && not_ready_note_)
            not_ready_note_(disk_number, name, reason);
        origin.reason = std::move(reason);
        return std::move(opened_disk);
    };
    const auto index = drive_index(letter);
    if (!index)
        return not_ready("", "no disk in the drive", false);
    const std::string variable = std::string("MORVILE_DRIVE_") + letter;
    if (unopened_[*index]) {
        stacks_[*index] = DiskStack::with_lists_opened(*unopened_[*index], unpack_memory_);
        unopened_[*index] = std::nullopt;
    } else if (!named_[*index]) {
        return not_ready("", std::string("drive ") + letter + ": is named by no " + variable, true);
    }
    const DiskStack& stack = stacks_[*index];
    const DiskSource* disk = stack.disk(scan);
    // A changer past its last disk holds none, and says nothing.
    if (disk == nullptr)
        return not_ready("", "no disk in the drive", false);
    if (disk->host_path.empty())
        return not_ready("", "an empty path in the list of " + variable, true);
    origin.source = stack.single() != nullptr ? absolute_path(disk->host_path) : disk->host_path;
    origin.member = disk->member_name;
    struct stat st {};
    const bool stat_worked = ::stat(disk->host_path.c_str(), &st) == 0;
    auto opened = open_disk(letter, *disk);
    if (!opened)
        return not_ready(disk->label(), opened.reason(), true);
    opened_disk.volume = std::move(*opened);
    // The label is the scan's to ask, once it has said how its disks are to be read.
    origin.kind = opened_disk.volume->kind();
    if (stat_worked && S_ISBLK(st.st_mode)) {
        origin.kind = DiskKind::device;
        origin.image_size = device_size(disk->host_path);
    } else if (stat_worked && S_ISREG(st.st_mode)) {
        origin.image_size = st.st_size;
        origin.image_modified = utc_timestamp(st.st_mtim.tv_sec);
    }
    return opened_disk;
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

std::unique_ptr<Disks> HostDriveBay::open_disks(std::uint16_t disk_number) {
    const std::size_t scan = scans_++;
    return std::make_unique<DosDisks>(DiskOpener([this, scan, disk_number](char letter) {
                                          return table_.open_described(letter, scan, disk_number);
                                      }),
                                      before_search_);
}

} // namespace morvile
