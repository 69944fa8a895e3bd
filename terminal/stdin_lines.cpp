// Typed input from standard input, with Ctrl-Break watched while waiting.
#include "terminal/stdin_lines.hpp"

#include "dos/failure.hpp"
#include "posix/dos_code.hpp"
#include "terminal/break_watch.hpp"
#include "terminal/terminal_modes.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace morvile {

namespace {

// Keys typed while the program waits are echoed; the echo stops however the wait ends.
class KeyWait {
public:
    explicit KeyWait(TerminalModes* modes) : modes_(modes) {}
    ~KeyWait() {
        if (modes_)
            modes_->waiting_for_keys(false);
    }
    KeyWait(const KeyWait&) = delete;
    KeyWait& operator=(const KeyWait&) = delete;
    // True when the echo has just been turned on.
    bool begin() { return modes_ && modes_->waiting_for_keys(true); }

private:
    TerminalModes* modes_;
};

} // namespace

std::string_view StdinLines::read_some() {
    KeyWait wait(modes_);
    while (!ended_) {
        breaks_.check();
        // A key typed up to the moment the echo goes on came while nothing echoed it, even
        // when its interrupt is taken after that.
        if (wait.begin())
            breaks_.check_unechoed();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {breaks_.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, breaks_.fd() >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            fail(dos_code_of_errno(errno, Direction::reading), place::number_read);
        if (fds[1].revents & POLLIN)
            continue; // check() takes it
        if (fds[0].revents & POLLNVAL)
            break; // a closed standard input ends the input like Ctrl-D
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(fd_, chunk_.data(), chunk_.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            fail(dos_code_of_errno(errno, Direction::reading), place::number_read);
        if (n == 0)
            break;
        return {chunk_.data(), static_cast<std::size_t>(n)};
    }
    ended_ = true;
    return {};
}

} // namespace morvile
