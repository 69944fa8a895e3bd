#include "break_watch.hpp"

#include "failure.hpp"

#include <signal.h>
#include <poll.h>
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
    return set;
}

// The line discipline echoes "^C" itself when the key was typed at a terminal that echoes
// control characters.
bool echoed_by_terminal(const signalfd_siginfo& info) {
    if (info.ssi_signo != SIGINT || info.ssi_code != SI_KERNEL)
        return false;
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) != 0)
        return false;
    return (modes.c_lflag & ECHO) && (modes.c_lflag & ECHOCTL) && (modes.c_lflag & ISIG);
}

} // namespace

BreakWatch::BreakWatch() {
    // A vanished screen or report reader must show up as a failed write, not kill the run.
    ::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = break_signals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

BreakWatch::~BreakWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool BreakWatch::take(int wait_ms) {
    if (fd_ < 0)
        return false;
    pollfd ready{fd_, POLLIN, 0};
    if (wait_ms > 0 && ::poll(&ready, 1, wait_ms) <= 0)
        return false;
    signalfd_siginfo info{};
    const ssize_t n = ::read(fd_, &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info))
        return false;
    terminal_echoed_ = echoed_by_terminal(info);
    return true;
}

void BreakWatch::check() {
    if (take())
        fail(code::ctrl_break, break_place);
}

} // namespace morvile
