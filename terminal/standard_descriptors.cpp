// The standard descriptors 0, 1 and 2 kept taken for the whole run.
#include "terminal/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace morvile {
namespace {

constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;

bool is_closed(int fd) {
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// The lowest free number is taken by open, and every lower standard one is open by now, so the
// new descriptor lands on `fd` itself; dup2 only guards that rule.
bool fill(int fd, int access) {
    if (!is_closed(fd))
        return false;
    const int opened = ::open("/dev/null", access | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
    return true;
}

} // namespace

StandardDescriptors hold_standard_descriptors() noexcept {
    StandardDescriptors closed;
    closed.input_closed = fill(standard_input, O_RDONLY);
    // Opened for reading only, so that the screen's first write fails with EBADF just as on
    // the closed descriptor, instead of the run going on unseen to its end.
    closed.output_closed = fill(standard_output, O_RDONLY);
    closed.error_closed = fill(standard_error, O_WRONLY);
    return closed;
}

} // namespace morvile
