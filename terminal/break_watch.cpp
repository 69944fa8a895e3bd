// Ctrl-Break: interrupts held back and taken at safe points.
#include "terminal/break_watch.hpp"

#include "dos/failure.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace morvile {
namespace {

sigset_t break_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

// The line discipline of the controlling terminal echoes "^C" itself when the key was typed
// there and it echoes control characters; standard input may be a pipe all the same.
bool echoed_by_terminal(const signalfd_siginfo& info) {
    if (info.ssi_signo != SIGINT || info.ssi_code != SI_KERNEL)
        return false;
    const FileDescriptor tty(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!tty)
        return false;
    termios modes{};
    const bool known = ::tcgetattr(tty.get(), &modes) == 0;
    return known && (modes.c_lflag & ECHO) && (modes.c_lflag & ECHOCTL) && (modes.c_lflag & ISIG);
}

} // namespace

BreakWatch::BreakWatch() {
    // A vanished screen or report reader must show up as a failed write, not kill the run; so
    // must a file-size limit (ulimit -f), whose refused write is then a full disk.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    const sigset_t set = break_signals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    // Without a descriptor to take them from, held-back interrupts would never end the run:
    // they keep their usual effect then.
    if (!fd_)
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool BreakWatch::take(int wait_ms) {
    if (!fd_)
        return false;
    pollfd ready{fd_.get(), POLLIN, 0};
    if (wait_ms > 0 && ::poll(&ready, 1, wait_ms) <= 0)
        return false;
    signalfd_siginfo info{};
    const ssize_t n = ::read(fd_.get(), &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info))
        return false;
    terminal_echoed_ = echoed_by_terminal(info);
    return true;
}

void BreakWatch::check() {
    if (take())
        fail(code::ctrl_break, place::ctrl_break);
}

} // namespace morvile
