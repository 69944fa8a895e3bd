// Fixtures for the fault tests of the real program.
#include "tests/support/fault_support.hpp"

#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <thread>

extern char** environ;

namespace morvile::testing {
namespace {

constexpr uid_t nobody = 65534;
constexpr const char* setpriv = "/usr/bin/setpriv";

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

LiveProgram::LiveProgram(const ProgramSandbox& box, const LiveOptions& options) {
    // A program that has ended must show as a failed write here, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    if (options.screen == LiveScreen::file)
        screen_file_ = box.scratch_file("live-screen-");

    auto env_strings = run_environment(options.env);
    std::vector<std::string> argv_strings;
    if (options.as_nobody)
        argv_strings = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv_strings.push_back(box.program().string());
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    const auto argv = exec_array(argv_strings);
    const auto envp = exec_array(env_strings);

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int screen_out = -1;
    if (options.screen == LiveScreen::file) {
        screen_out = ::open(screen_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else {
        int screen[2];
        if (::pipe2(screen, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        screen_fd_ = screen[0];
        screen_out = screen[1];
        if (options.screen == LiveScreen::closed_pipe)
            close_fd(screen_fd_);
        // As a parent that shares a non-blocking terminal or pipe leaves it.
        if (options.screen == LiveScreen::nonblocking_pipe)
            ::fcntl(screen_out, F_SETFL, ::fcntl(screen_out, F_GETFL) | O_NONBLOCK);
    }
    const std::string working_dir = box.root().string();

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input[0], 0);
        ::dup2(screen_out, 1);
        // The test runner may hold these back or ignore them; the program must see them as a
        // user's shell would deliver them.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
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
    ::close(screen_out);
    input_fd_ = input[1];
}

LiveProgram::~LiveProgram() {
    if (!ended_)
        wait(std::chrono::milliseconds(0));
    close_fd(input_fd_);
    close_fd(screen_fd_);
    std::error_code ignored;
    std::filesystem::remove(screen_file_, ignored);
}

void LiveProgram::type(std::string_view text) const {
    std::size_t done = 0;
    while (done < text.size() && input_fd_ >= 0) {
        const ssize_t n = ::write(input_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the program has stopped reading; what it did is for the test to judge
        done += static_cast<std::size_t>(n);
    }
}

void LiveProgram::end_input() {
    close_fd(input_fd_);
}

void LiveProgram::signal(int signal_number) const {
    if (!ended_)
        ::kill(pid_, signal_number);
}

void LiveProgram::drain_screen(int wait_ms) {
    if (screen_fd_ < 0)
        return;
    pollfd fd{screen_fd_, POLLIN, 0};
    if (::poll(&fd, 1, wait_ms) <= 0)
        return;
    char chunk[65536];
    const ssize_t n = ::read(screen_fd_, chunk, sizeof chunk);
    if (n > 0)
        screen_.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0)
        close_fd(screen_fd_);
}

bool LiveProgram::wait_for_screen(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (screen_.find(text) == std::string::npos) {
        if (screen_fd_ < 0 || std::chrono::steady_clock::now() > deadline)
            return false;
        drain_screen(10);
    }
    return true;
}

void LiveProgram::close_screen() {
    close_fd(screen_fd_);
}

RunResult LiveProgram::wait(std::chrono::milliseconds timeout, bool read_screen) {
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
        if (screen_fd_ >= 0 && read_screen)
            drain_screen(2);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The program has gone, so its end of the pipe is closed: what is left comes at once.
    for (int rounds = 0; screen_fd_ >= 0 && rounds < 1000; ++rounds)
        drain_screen(50);
    ended_ = true;
    result_.exit_code = exit_code_of(status);
    result_.screen = screen_file_.empty() ? screen_ : read_bytes(screen_file_);
    return result_;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::optional<ScopedMount> ScopedMount::tmpfs(const std::filesystem::path& dir,
                                              const std::string& size) {
    std::filesystem::create_directories(dir);
    const std::string data = "size=" + size + ",mode=0777";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, data.c_str()) != 0)
        return std::nullopt;
    return ScopedMount(dir);
}

std::optional<ScopedMount> ScopedMount::read_only_bind(const std::filesystem::path& dir) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::nullopt;
    ScopedMount bound(dir);
    if (!bound.remount_read_only())
        return std::nullopt;
    return bound;
}

bool ScopedMount::remount_read_only() {
    // A bind mount takes its flags only through a remount; a tmpfs takes them either way.
    return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
               0 ||
           ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

ScopedMount::~ScopedMount() {
    if (!dir_.empty())
        ::umount2(dir_.c_str(), MNT_DETACH);
}

void open_sandbox_to_nobody(const ProgramSandbox& box) {
    using std::filesystem::perms;
    std::filesystem::permissions(box.root(), perms::owner_all | perms::group_read |
                                                 perms::group_exec | perms::others_read |
                                                 perms::others_exec);
    ASSERT_EQ(::chown(box.program_dir().c_str(), nobody, nobody), 0);
}

} // namespace morvile::testing
