// The controlling terminal kept from throwing output away, and its echo kept to the waits.
#include "terminal/terminal_modes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace morvile {
namespace {

constexpr tcflag_t changed_bits = NOFLSH | ECHO;

// tcgetsid answers only for the caller's controlling terminal.
bool is_controlling_terminal(int fd) {
    return ::tcgetsid(fd) != -1;
}

// What the program and its job-control handlers share: a handler reaches nothing but static
// storage, so this is the one state of the modes outside the object. Lock-free atomics only,
// which a handler may touch; the program changes them with the two signals held back.
struct InForce {
    // The terminal while the program's modes are in force, -1 before and after.
    std::atomic<int> tty{-1};
    // The user's own NOFLSH and ECHO bits, put back on a stop and at the end.
    std::atomic<unsigned long> user_bits{0};
    // The echo the program wants now.
    std::atomic<bool> echo_on{false};
    // Stopped, the program left the user's modes in force; continued, it takes them again.
    std::atomic<bool> user_modes_in_force{false};
};
InForce in_force;
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<unsigned long>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// Every function below up to the handlers is async-signal-safe (tcgetattr, tcsetattr,
// tcgetpgrp, getpgrp): the handlers call them too.

bool in_foreground(int tty) noexcept {
    // A change of modes from the background would stop the program (SIGTTOU).
    return ::tcgetpgrp(tty) == ::getpgrp();
}

bool set_bits(int tty, tcflag_t bits) noexcept {
    termios modes{};
    if (::tcgetattr(tty, &modes) != 0)
        return false;
    modes.c_lflag = (modes.c_lflag & ~changed_bits) | bits;
    return ::tcsetattr(tty, TCSANOW, &modes) == 0;
}

tcflag_t program_bits() noexcept {
    return NOFLSH | (in_force.echo_on.load() ? ECHO : 0);
}

// Continued in the foreground: the shell may have set the modes of its own meanwhile (and the
// user with it), which are the user's modes from now on; the program's go on top of them.
void resume_program_modes() noexcept {
    const int tty = in_force.tty.load();
    if (tty < 0 || !in_foreground(tty))
        return;
    if (in_force.user_modes_in_force.exchange(false)) {
        termios modes{};
        if (::tcgetattr(tty, &modes) == 0)
            in_force.user_bits.store(modes.c_lflag & changed_bits);
    }
    set_bits(tty, program_bits());
}

extern "C" void on_job_stop(int) {
    const int saved_errno = errno;
    const int tty = in_force.tty.load();
    if (tty >= 0 && in_foreground(tty) &&
        set_bits(tty, static_cast<tcflag_t>(in_force.user_bits.load())))
        in_force.user_modes_in_force.store(true);
    // Then the stop itself, as the signal would have made it without the handler.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    struct sigaction mine {};
    ::sigaction(SIGTSTP, &stop, &mine);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP);
    // Here once continued, or at once where nothing may stop the program (a process group
    // that no shell would continue): either way the program's modes again.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::sigaction(SIGTSTP, &mine, nullptr);
    resume_program_modes();
    errno = saved_errno;
}

extern "C" void on_job_continue(int) {
    const int saved_errno = errno;
    resume_program_modes();
    errno = saved_errno;
}

constexpr int job_signals[] = {SIGTSTP, SIGCONT};

sigset_t job_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : job_signals)
        sigaddset(&set, signal_number);
    return set;
}

// Holds the job-control signals back for a change of the modes by the program, so a handler
// never finds the modes half changed nor has its own change undone.
class JobSignalsHeld {
public:
    JobSignalsHeld() {
        const sigset_t set = job_signal_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &before_);
    }
    ~JobSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    JobSignalsHeld(const JobSignalsHeld&) = delete;
    JobSignalsHeld& operator=(const JobSignalsHeld&) = delete;

private:
    sigset_t before_;
};

void handle_job_signals(bool handled) {
    struct sigaction action {};
    action.sa_mask = job_signal_set();
    action.sa_flags = SA_RESTART;
    action.sa_handler = handled ? on_job_stop : SIG_DFL;
    ::sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = handled ? on_job_continue : SIG_DFL;
    ::sigaction(SIGCONT, &action, nullptr);
}

} // namespace

TerminalModes::TerminalModes(int screen_fd, int keyboard_fd)
    : tty_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!tty_ || !is_controlling_terminal(screen_fd) || !in_foreground(tty_.get()))
        return;
    termios modes{};
    if (::tcgetattr(tty_.get(), &modes) != 0)
        return;
    keyboard_is_tty_ = is_controlling_terminal(keyboard_fd);
    saved_echo_ = (modes.c_lflag & ECHO) != 0;
    const JobSignalsHeld held;
    in_force.user_bits.store(modes.c_lflag & changed_bits);
    in_force.echo_on.store(false);
    in_force.user_modes_in_force.store(false);
    if (!set_bits(tty_.get(), program_bits()))
        return;
    changed_ = true;
    in_force.tty.store(tty_.get());
    handle_job_signals(true);
}

TerminalModes::~TerminalModes() {
    restore();
}

bool TerminalModes::waiting_for_keys(bool waiting) noexcept {
    // A terminal that did not echo before the run does not echo during it.
    if (!keyboard_is_tty_ || !saved_echo_)
        return false;
    if (!changed_ || waiting == in_force.echo_on.load())
        return false;
    const JobSignalsHeld held;
    if (!in_foreground(tty_.get()))
        return false;
    in_force.echo_on.store(waiting);
    if (set_bits(tty_.get(), program_bits()))
        return true;
    in_force.echo_on.store(!waiting);
    return false;
}

void TerminalModes::restore() noexcept {
    if (!changed_)
        return;
    changed_ = false;
    {
        const JobSignalsHeld held;
        in_force.tty.store(-1);
        handle_job_signals(false);
    }
    if (!in_foreground(tty_.get()))
        return;
    if (drop_typed_input_)
        ::tcflush(tty_.get(), TCIFLUSH);
    set_bits(tty_.get(), static_cast<tcflag_t>(in_force.user_bits.load()));
}

} // namespace morvile
