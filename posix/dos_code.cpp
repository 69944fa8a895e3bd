// The table of host errno values and the MS-DOS codes they end a run with.
#include "posix/dos_code.hpp"

#include "dos/failure.hpp"

#include <cerrno>

namespace morvile {

std::uint8_t dos_code_of_errno(int error, Direction direction) {
    switch (error) {
    case ENOENT:
        return code::file_not_found;
    case ENOTDIR:
        return code::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
        return code::access_denied;
    case EBADF:
        return code::invalid_handle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return code::disk_full;
    case EROFS:
        return code::write_protected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return code::not_ready;
    case EIO:
        return direction == Direction::writing ? code::write_fault : code::read_fault;
    case ENOMEM:
        return code::no_storage;
    default:
        return code::general_failure;
    }
}

} // namespace morvile
