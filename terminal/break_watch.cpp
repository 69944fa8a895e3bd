// Ctrl-Break: interrupts caught by a handler that raises a flag, taken at safe points.
#include "terminal/break_watch.hpp"

#include "dos/failure.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace morvile {
namespace {

constexpr int break_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t break_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : break_signal_numbers)
        sigaddset(&set, signal_number);
    return set;
}

// What the handler leaves for the program: a signal handler reaches nothing but static
// storage, so this is the one state of the watch outside it. Lock-free atomics only, which a
// handler may touch.
struct Pending {
    std::atomic<bool> interrupt{false};
    // A Ctrl-C or Ctrl-\ typed at a terminal (SIGINT or SIGQUIT sent by the kernel) is among
    // the waiting ones.
    std::atomic<bool> typed{false};
    // The write end of the wake-up pipe, -1 while no watch exists.
    std::atomic<int> wake_fd{-1};
};
Pending pending;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void on_break(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if ((signal_number == SIGINT || signal_number == SIGQUIT) && info != nullptr &&
        info->si_code == SI_KERNEL)
        pending.typed.store(true);
    pending.interrupt.store(true);
    const int fd = pending.wake_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already wakes whoever waits on it.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

// The line discipline of the controlling terminal echoes the key itself ("^C", "^\") when
// it was typed there and it echoes control characters; standard input may be a pipe all the
// same.
bool echoed_by_terminal() {
    const FileDescriptor tty(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!tty)
        return false;
    termios modes{};
    const bool known = ::tcgetattr(tty.get(), &modes) == 0;
    return known && (modes.c_lflag & ECHO) && (modes.c_lflag & ECHOCTL) && (modes.c_lflag & ISIG);
}

void drain(int fd) {
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

} // namespace

BreakWatch::BreakWatch() {
    // A vanished screen or report reader must show up as a failed write, not kill the run; so
    // must a file-size limit (ulimit -f), whose refused write is then a full disk.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        wake_read_.reset(ends[0]);
        wake_write_.reset(ends[1]);
    }
    pending.interrupt.store(false);
    pending.typed.store(false);
    pending.wake_fd.store(wake_write_.get());
    struct sigaction action {};
    action.sa_sigaction = on_break;
    // Every signal of the set waits while the handler runs; calls it cuts short go on.
    action.sa_mask = break_signals();
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (const int signal_number : break_signal_numbers)
        ::sigaction(signal_number, &action, nullptr);
    // Held back from before, an interrupt now reaches the handler.
    const sigset_t set = break_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

BreakWatch::~BreakWatch() {
    // Held back from here on, so no handler writes to the pipe while it closes.
    const sigset_t set = break_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pending.wake_fd.store(-1);
}

bool BreakWatch::take(int wait_ms) {
    if (!pending.interrupt.load(std::memory_order_acquire) && wait_ms > 0 && wake_read_) {
        pollfd ready{wake_read_.get(), POLLIN, 0};
        if (::poll(&ready, 1, wait_ms) < 0 && errno != EINTR)
            return false;
    }
    if (!pending.interrupt.exchange(false))
        return false;
    if (wake_read_)
        drain(wake_read_.get());
    typed_at_terminal_ = pending.typed.exchange(false);
    terminal_echoed_ = typed_at_terminal_ && echoed_by_terminal();
    return true;
}

void BreakWatch::check() {
    if (pending.interrupt.load(std::memory_order_relaxed) && take())
        fail(code::ctrl_break, place::ctrl_break);
}

void BreakWatch::check_unechoed() {
    if (!pending.interrupt.load(std::memory_order_relaxed) || !take())
        return;
    terminal_echoed_ = false;
    fail(code::ctrl_break, place::ctrl_break);
}

} // namespace morvile
