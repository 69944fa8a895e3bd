// The drives as one disk scan sees them, opened afresh for every scan.
#pragma once

#include "dos/directory_search.hpp"
#include "dos/disk_space.hpp"

#include <memory>

namespace morvile {

class Disks : public DirectorySearch, public DiskSpace {};

// Every scan gets its own `Disks`, so nothing read from a drive is kept from one disk number to
// the next and the user may change the disk in between.
class DriveBay {
public:
    virtual ~DriveBay() = default;
    virtual std::unique_ptr<Disks> open_disks() = 0;
};

} // namespace morvile
