// The real program with a pseudo-terminal as its screen, and checks of what a terminal got.
#include "tests/support/pty_program.hpp"

#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace morvile::testing {

PtyProgram::PtyProgram(const ProgramSandbox& box, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        throw std::runtime_error("no pseudo-terminal");
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ::close(master);
        throw std::runtime_error("no pseudo-terminal");
    }
    const std::string slave_name = ::ptsname(master);
    const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        throw std::runtime_error("pseudo-terminal slave cannot be opened");
    }
    Launch launch{.argv = {box.program().string()},
                  .env = run_environment(env, "xterm-256color"),
                  .working_dir = box.root(),
                  .output_fd = slave};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    start(std::move(launch), master);
}

RunResult PtyProgram::wait(std::chrono::milliseconds timeout) {
    const ProcessEnd end = finish(timeout, true);
    return {.exit_code = end.exit_code, .timed_out = end.timed_out, .screen = screen()};
}

TypingTerminal::TypingTerminal(const ProgramSandbox& box, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env,
                               const std::vector<std::string>& shell) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string slave_name = ::ptsname(master_);
    slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int input = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int output = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || input < 0 || output < 0)
        throw std::runtime_error("pseudo-terminal slave cannot be opened");
    Launch launch{.argv = shell,
                  .env = run_environment(env, "xterm-256color"),
                  .working_dir = box.root(),
                  .input_fd = input,
                  .output_fd = output,
                  .controlling_terminal = true};
    launch.argv.push_back(box.program().string());
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    pid_ = morvile::testing::launch(launch);
}

TypingTerminal::~TypingTerminal() {
    if (pid_ > 0 && !end_) {
        ::kill(pid_, SIGKILL);
        wait_for_end(pid_, std::chrono::milliseconds(1000));
    }
    ::close(slave_);
    ::close(master_);
}

void TypingTerminal::type(std::string_view keys) const {
    while (!keys.empty()) {
        const ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool TypingTerminal::read_screen(std::size_t most, int wait_ms) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0)
        return false;
    std::string chunk(most, '\0');
    const ssize_t n = ::read(master_, chunk.data(), chunk.size());
    if (n <= 0)
        return false;
    screen_.append(chunk, 0, static_cast<std::size_t>(n));
    return true;
}

bool TypingTerminal::wait_for_screen(std::string_view text, std::chrono::milliseconds timeout) {
    constexpr std::size_t fast = 65536;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (screen_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        read_screen(fast, 10);
    }
    return true;
}

bool TypingTerminal::wait_for_echo(std::chrono::milliseconds timeout) {
    constexpr std::size_t fast = 65536;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if ((local_modes() & ECHO) != 0)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        read_screen(fast, 1);
    }
}

void TypingTerminal::read_slowly(std::size_t piece, std::chrono::milliseconds interval,
                                 std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
        read_screen(piece, 0);
        std::this_thread::sleep_for(interval);
    }
}

RunResult TypingTerminal::wait_reading_slowly(std::size_t piece, std::chrono::milliseconds interval,
                                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (!end_) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            end_ = ProcessEnd{.exit_code = exit_code_of(status)};
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            end_ = ProcessEnd{.exit_code = exit_code_of(status), .timed_out = true};
            break;
        }
        read_screen(piece, 0);
        std::this_thread::sleep_for(interval);
    }
    // The program has gone; what it left in the terminal comes at once.
    while (read_screen(piece, 50)) {
    }
    return {.exit_code = end_->exit_code, .timed_out = end_->timed_out, .screen = screen_};
}

int TypingTerminal::typed_unread() const {
    int count = 0;
    return ::ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
}

unsigned long TypingTerminal::local_modes() const {
    termios modes{};
    return ::tcgetattr(slave_, &modes) == 0 ? modes.c_lflag : 0;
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
