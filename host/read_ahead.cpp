// How many threads read ahead, and threads that leave the interrupts to the walk.
#include "host/read_ahead.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

namespace morvile {

std::size_t read_ahead_threads(const char* setting) {
    if (setting != nullptr && *setting != '\0') {
        std::size_t wanted = 0;
        const char* end = setting + std::strlen(setting);
        const auto [at, error] = std::from_chars(setting, end, wanted);
        if (error == std::errc{} && at == end && wanted > 0)
            return std::min(wanted, read_ahead_most_threads);
        if (error == std::errc::result_out_of_range)
            return read_ahead_most_threads;
    }
    // The cores this process may run on (taskset, cgroups), not all the machine has.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    std::size_t count = 1;
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0)
        count = static_cast<std::size_t>(CPU_COUNT(&cores));
    return std::clamp<std::size_t>(count, 1, read_ahead_most_threads);
}

std::optional<std::thread> start_quiet_thread(std::function<void()> body) {
    // A new thread takes the mask of the one that starts it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    std::optional<std::thread> thread;
    try {
        thread.emplace(std::move(body));
    } catch (const std::system_error&) {
        // No thread to be had (a limit on the user's processes, no memory for a stack).
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}

} // namespace morvile
