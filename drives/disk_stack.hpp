// The stack of disks behind one drive letter, and where each disk comes from.
#pragma once

#include "media/image_view.hpp"

#include <memory>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

class UnpackMemory;

// What tells one state of a file from another: which file it is, its size, and the times its
// bytes and its status last changed (the second cannot be set back by any user).
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

// Where one disk of a stack comes from: a host path (a folder, an image file, a device, a cue
// sheet). A stack that lists disks held elsewhere (the entries of a playlist, the members of
// an archive) gives each its source here, and the drive opens it as it opens a path.
struct DiskSource {
    std::string host_path; // empty: a place in the stack that holds no disk
    // The number of the disk's file among an archive's regular files; none for a file that is
    // the disk itself, or an archive whose first disk is meant.
    std::optional<std::size_t> member = std::nullopt;
    std::string member_name = {};
    // Why this place holds no disk although it names one (a playlist named by a playlist).
    std::string refused = {};
    // The disk's image, unpacked already when its archive was listed into the stack, and the
    // archive file as it was then. A scan opens the image as it is, instead of unpacking it
    // again, only while the file is still that, and else opens the file afresh, so a file
    // swapped between disk numbers is read as it is now.
    struct HeldImage {
        ImageView image;
        FileStamp of;
    };
    std::optional<HeldImage> held = std::nullopt;

    // The path, and the member's name after it, for messages.
    std::string label() const {
        return member_name.empty() ? host_path : host_path + " (" + member_name + ")";
    }

    // The same disk, whether its image is held or not.
    bool operator==(const DiskSource& other) const {
        return host_path == other.host_path && member == other.member &&
               member_name == other.member_name && refused == other.refused;
    }
};

// The disks one letter holds, in the order scans meet them. A letter of one disk gives it to
// every scan, opened afresh, so the user may swap the floppy, the image or the folder between
// disk numbers; a changer of several gives its n-th disk to the n-th scan and then none.
class DiskStack {
public:
    // No disk at all.
    DiskStack() = default;
    // One path, or a changer: several paths separated by ':', as in PATH. An empty piece
    // ("a::b") keeps its place in the stack as a disk that is not ready.
    static DiskStack from_paths(std::string_view host_paths);
    // The same with each playlist (.m3u, .m3u8) replaced by the disks it lists, and each
    // archive that holds several disk images by one place for each of them, in archive order,
    // their images unpacked and held for their scans in `memory`, the run's memory for them.
    static DiskStack with_lists_opened(std::string_view host_paths,
                                       const std::shared_ptr<UnpackMemory>& memory);

    void push_back(DiskSource disk) { disks_.push_back(std::move(disk)); }

    std::size_t size() const { return disks_.size(); }
    bool empty() const { return disks_.empty(); }
    // The disk of a stack of one; nullptr for an empty stack or a changer.
    const DiskSource* single() const { return disks_.size() == 1 ? &disks_.front() : nullptr; }
    // The disk that scan number `scan` (0 for the first) finds; nullptr for none.
    const DiskSource* disk(std::size_t scan) const;

private:
    std::vector<DiskSource> disks_;
};

} // namespace morvile
