// The drives as one disk scan sees them, opened afresh for every scan.
#pragma once

#include "dos/directory_search.hpp"
#include "dos/disk_space.hpp"
#include "dos/index_format.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace morvile {

// Where the disk in a drive came from, for the index.
struct DiskOrigin {
    std::string source; // the host path as opened, or the changer's entry; "" for none
    std::string member; // the archive member it was unpacked from
    DiskKind kind = DiskKind::not_ready;
    std::string reason; // why it is not ready
    std::optional<std::int64_t> image_size;
    Timestamp image_modified;
    std::string label;
};

class Disks : public DirectorySearch, public DiskSpace {
public:
    // The disk of drive `drive` (1 for A), opened for the scan if it was not yet.
    virtual DiskOrigin origin(std::uint8_t drive) {
        static_cast<void>(drive);
        return {};
    }
};

// Every scan gets its own `Disks`, so nothing read from a drive is kept from one disk number to
// the next and the user may change the disk in between. The disk number, as typed, names the
// scan in what is said of a drive that is not ready.
class DriveBay {
public:
    virtual ~DriveBay() = default;
    virtual std::unique_ptr<Disks> open_disks(std::uint16_t disk_number) = 0;
};

} // namespace morvile
