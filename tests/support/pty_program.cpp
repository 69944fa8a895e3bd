// The real program with a pseudo-terminal as its screen, and checks of what a terminal got.
#include "tests/support/pty_program.hpp"

#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace morvile::testing {
namespace {

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

PtyProgram::PtyProgram(const ProgramSandbox& box, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
    // A program that has ended must show as a failed write here, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    auto env_strings = run_environment(env, "xterm-256color");
    std::vector<std::string> argv_strings = {box.program().string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    const auto argv = exec_array(argv_strings);
    const auto envp = exec_array(env_strings);

    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0 || ::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string slave_name = ::ptsname(master_fd_);
    const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        throw std::runtime_error("pseudo-terminal slave cannot be opened");
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string working_dir = box.root().string();

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input[0], 0);
        ::dup2(slave, 1);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(working_dir.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(slave);
    input_fd_ = input[1];
}

PtyProgram::~PtyProgram() {
    if (!ended_)
        wait(std::chrono::milliseconds(0));
    close_fd(input_fd_);
    close_fd(master_fd_);
}

void PtyProgram::type(std::string_view text) const {
    std::size_t done = 0;
    while (done < text.size() && input_fd_ >= 0) {
        const ssize_t n = ::write(input_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

void PtyProgram::end_input() {
    close_fd(input_fd_);
}

void PtyProgram::signal(int signal_number) const {
    if (!ended_)
        ::kill(pid_, signal_number);
}

void PtyProgram::drain(int wait_ms) {
    if (master_fd_ < 0)
        return;
    pollfd fd{master_fd_, POLLIN, 0};
    if (::poll(&fd, 1, wait_ms) <= 0)
        return;
    char chunk[65536];
    const ssize_t n = ::read(master_fd_, chunk, sizeof chunk);
    if (n > 0)
        screen_.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
        close_fd(master_fd_); // EIO: every slave descriptor is closed and all was read
}

RunResult PtyProgram::wait(std::chrono::milliseconds timeout) {
    if (ended_)
        return result_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            result_.timed_out = true;
            break;
        }
        drain(2);
    }
    for (int rounds = 0; master_fd_ >= 0 && rounds < 1000; ++rounds)
        drain(50);
    ended_ = true;
    result_.exit_code = exit_code_of(status);
    result_.screen = screen_;
    return result_;
}

std::size_t first_broken_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC0 ? 2
                                                  : 0;
        if (length == 0 || at + length > bytes.size())
            return at;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80)
                return at;
        }
        at += length;
    }
    return std::string_view::npos;
}

std::size_t first_broken_escape(std::string_view bytes) {
    for (auto at = bytes.find('\x1b'); at != std::string_view::npos;
         at = bytes.find('\x1b', at + 1)) {
        const std::string_view rest = bytes.substr(at);
        bool known = false;
        for (const std::string_view sequence :
             {"\x1b[39m", "\x1b[94m", "\x1b[92m", "\x1b[95m", "\x1b[H", "\x1b[2J"})
            known = known || rest.starts_with(sequence);
        if (!known)
            return at;
    }
    return std::string_view::npos;
}

std::string foreground_after(std::string_view bytes) {
    for (auto at = bytes.rfind("\x1b["); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : bytes.rfind("\x1b[", at - 1)) {
        const std::string_view sequence = bytes.substr(at, 5);
        if (sequence.size() == 5 && sequence[4] == 'm')
            return std::string(sequence.substr(2, 2));
    }
    return "39";
}

} // namespace morvile::testing
