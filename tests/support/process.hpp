// Starting the real program for a test: its environment, its argument arrays, its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvile::testing {

// The environment of a run as "KEY=value" strings: a clean one of PATH and TERM (`term`), with
// `env` added over it.
std::vector<std::string> run_environment(const std::map<std::string, std::string>& env,
                                         std::string_view term = "dumb");

// The null-ended array of pointers into `strings` that execve takes; valid while they are.
std::vector<char*> exec_array(std::vector<std::string>& strings);

// The exit code of a wait status; 128 + N when signal N ended the process.
int exit_code_of(int status);

// How a waited-for process ended.
struct ProcessEnd {
    int exit_code = -1;
    bool timed_out = false;
};

// Waits for `pid` to end, polling; past `timeout` it kills `kill_target` (the process, or a
// whole group as -pgid) with SIGKILL and reaps `pid`.
ProcessEnd wait_for_end(pid_t pid, std::chrono::milliseconds timeout, pid_t kill_target);
inline ProcessEnd wait_for_end(pid_t pid, std::chrono::milliseconds timeout) {
    return wait_for_end(pid, timeout, pid);
}

} // namespace morvile::testing
