// The drive table and the bay that opens the drives for each scan.
#pragma once

#include "dos/dos_disks.hpp"
#include "dos/drive_bay.hpp"
#include "dos/volume.hpp"
#include "drives/archive.hpp"
#include "drives/disk_image.hpp"
#include "drives/disk_stack.hpp"
#include "drives/temporary_bytes.hpp"
#include "host/host_volume.hpp"
#include "host/report_place.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

// The host root's drive; the program itself lies on it.
inline constexpr char host_root_letter = 'Z';

// Which host path stands behind each drive letter: MORVILE_DRIVE_A to MORVILE_DRIVE_Y, and Z:
// for the host root, which cannot be remapped.
class DriveTable {
public:
    // `getenv` is passed in so that tests can give drives without touching the environment.
    static DriveTable from_environment(const std::function<const char*(const char*)>& getenv);

    // `host_paths` is one path, or a disk changer: several paths separated by ':', as in PATH.
    // Its playlists and archives of several disks are opened when the letter's first disk is
    // (`DiskStack::with_lists_opened`), so a letter never catalogued unpacks nothing.
    void map(char letter, std::string_view host_paths);
    // Puts a stack of disks behind a letter, in place of what it held.
    void map(char letter, DiskStack stack);
    // The path behind a letter that holds one path; nullopt for no path or a changer.
    std::optional<std::string> host_path(char letter) const;
    // The letter's one path with the folder pinned on it, for the report's placing rule.
    std::optional<HostFolderDrive> host_folder_drive(char letter) const;
    // Keeps a folder of a host drive where it is for the whole run (the program's own).
    void pin(char letter, PinnedFolder folder);
    const std::optional<PinnedFolder>& pinned(char letter) const;
    // Gives a host drive the disk figures of the file system that holds `host_folder`, in
    // place of its root's: "." sums the file system the program lies on, as MS-DOS gives the
    // figures of the program's drive.
    void measure_at(char letter, std::string host_folder);

    // The disks' code page, in which host and CD names are made (437 until set).
    void set_code_page(const CodePage& code_page);

    // The disk that scan number `scan` (0 for the first) finds in the drive, as its stack gives
    // it (`DiskStack::disk`), opened afresh, for the disk number `disk_number`. A directory is a
    // host drive, a regular file or block device a disk image (`volume_of_disk_source`);
    // anything else, or a path that is missing or cannot be read, is a drive that is not ready
    // (nullptr), and so is a letter that names nothing.
    std::unique_ptr<Volume> open_volume(char letter, std::size_t scan = 0,
                                        std::uint16_t disk_number = 0);
    // The same, with where the disk came from for the index: the source as opened (a single
    // disk's absolute host path, a changer's entry as it stands), the archive member, the
    // kind, the reason it is not ready, the image file's size and time.
    OpenedDisk open_described(char letter, std::size_t scan = 0, std::uint16_t disk_number = 0);

    // Told the disk number, the disk's name (its path, and its member in an archive) and the
    // reason whenever a drive is not ready for a reason the user can mend (the program writes
    // it to standard error): the disk cannot be read, or its letter names no disk at all (the
    // name is then empty). A changer past its last disk says nothing: it holds no disk.
    using NotReadyNote = std::function<void(std::uint16_t disk_number, const std::string& name,
                                            const std::string& reason)>;
    void on_not_ready(NotReadyNote note) { not_ready_note_ = std::move(note); }

private:
    OpenedVolume open_disk(char letter, const DiskSource& disk) const;

    // Empty for a letter that names nothing; one disk, or the stack of a changer.
    std::array<DiskStack, 26> stacks_;
    // The letters given a path or a stack; a letter never given one names no disk.
    std::array<bool, 26> named_{};
    // The paths of a letter whose lists are not opened yet.
    std::array<std::optional<std::string>, 26> unopened_;
    // The memory the images held for later scans take, all archives of the run together.
    std::shared_ptr<UnpackMemory> unpack_memory_ =
        std::make_shared<UnpackMemory>(max_unpacked_in_memory);
    std::array<std::optional<PinnedFolder>, 26> pins_;
    std::array<std::optional<std::string>, 26> figures_folders_;
    CodePage code_page_;
    // The threads that read a host drive ahead of its scan (MORVILE_THREADS); 1 reads nothing
    // ahead.
    std::size_t read_ahead_threads_ = 1;
    NotReadyNote not_ready_note_;
};

// The drives of the table, opened afresh for every scan. The bay owns the table; the rest of
// the run asks it through `table`.
class HostDriveBay final : public DriveBay {
public:
    HostDriveBay(DriveTable table, std::function<void()> before_search)
        : table_(std::move(table)), before_search_(std::move(before_search)) {}
    std::unique_ptr<Disks> open_disks(std::uint16_t disk_number) override;
    const DriveTable& table() const { return table_; }

private:
    DriveTable table_;
    std::function<void()> before_search_;
    // Disk numbers scanned so far: the place in each changer's stack.
    std::size_t scans_ = 0;
};

} // namespace morvile
