// Typed lines from standard input, with Ctrl-Break watched while waiting.
#include "terminal/stdin_lines.hpp"

#include "dos/failure.hpp"
#include "posix/dos_code.hpp"
#include "terminal/break_watch.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace morvile {
namespace {

constexpr std::size_t read_chunk = 4096;

} // namespace

bool StdinLines::fill() {
    while (true) {
        breaks_.check();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {breaks_.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, breaks_.fd() >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            fail(dos_code_of_errno(errno, Direction::reading), place::number_read);
        if (fds[1].revents & POLLIN)
            continue; // check() takes it
        if (fds[0].revents & POLLNVAL)
            return false; // a closed standard input ends the input like Ctrl-D
        if (fds[0].revents == 0)
            continue;
        char chunk[read_chunk];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            fail(dos_code_of_errno(errno, Direction::reading), place::number_read);
        if (n == 0)
            return false;
        if (start_ > 0) {
            pending_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

bool StdinLines::read_line(std::string& line) {
    while (true) {
        const auto end = pending_.find('\n', scanned_);
        if (end != std::string::npos) {
            line.assign(pending_, start_, end - start_);
            start_ = end + 1;
            scanned_ = start_;
            return true;
        }
        scanned_ = pending_.size();
        if (ended_ || !fill()) {
            ended_ = true;
            if (start_ >= pending_.size())
                return false;
            line.assign(pending_, start_);
            start_ = pending_.size();
            scanned_ = start_;
            return true;
        }
    }
}

} // namespace morvile
