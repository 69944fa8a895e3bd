// The disk-free-space service.
#pragma once

#include <cstdint>

namespace morvile {

// Disk size and free bytes of a drive by number (1 is A:); -1 when it is missing or not ready.
class DiskSpace {
public:
    virtual ~DiskSpace() = default;
    virtual std::int64_t disk_size(std::uint8_t drive) = 0;
    virtual std::int64_t disk_free(std::uint8_t drive) = 0;
};

} // namespace morvile
