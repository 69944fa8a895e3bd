// The real program with a pseudo-terminal as its screen, and checks of what a terminal got.
#include "tests/support/pty_program.hpp"

#include "tests/support/process.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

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
