// Starting the real program for a test: its environment, its argument arrays, its end.
#include "tests/support/process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace morvile::testing {

std::vector<std::string> run_environment(const std::map<std::string, std::string>& env,
                                         std::string_view term) {
    std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"},
                                                      {"TERM", std::string(term)}};
    for (const auto& [key, value] : env)
        environment[key] = value;
    std::vector<std::string> strings;
    for (const auto& [key, value] : environment)
        strings.push_back(key + "=" + value);
    return strings;
}

std::vector<char*> exec_array(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProcessEnd wait_for_end(pid_t pid, std::chrono::milliseconds timeout, pid_t kill_target) {
    constexpr auto poll_interval = std::chrono::milliseconds(2);
    ProcessEnd end;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(kill_target, SIGKILL);
            ::waitpid(pid, &status, 0);
            end.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    end.exit_code = exit_code_of(status);
    return end;
}

} // namespace morvile::testing
