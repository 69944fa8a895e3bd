// Fixtures for the fault tests of the real program.
#pragma once

#include "tests/support/process.hpp"
#include "tests/support/program_runner.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvile::testing {

// What the screen of a live run is.
enum class LiveScreen {
    file,            // a regular file, read when the run has ended
    pipe,            // a pipe the test reads while the program runs, and may close
    closed_pipe,     // a pipe whose read end is closed before the program starts
    nonblocking_pipe // a pipe as `pipe`, whose write end the program gets non-blocking
};

struct LiveOptions {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    LiveScreen screen = LiveScreen::file;
    // Runs the program as nobody (uid and gid 65534, no groups) through setpriv, since root
    // passes every permission check.
    bool as_nobody = false;
};

// The real program running while the test acts on it (see `InteractiveProcess`); its screen is
// a file or a pipe, as `LiveOptions` says.
class LiveProgram : public InteractiveProcess {
public:
    LiveProgram(const ProgramSandbox& box, const LiveOptions& options);
    ~LiveProgram();

    // Reads the screen pipe until it holds `text`; false when the deadline passes first.
    using InteractiveProcess::close_screen;
    using InteractiveProcess::wait_for_screen;

    // Waits for the end of the run; on the deadline the program is killed and `timed_out` set.
    // With `read_screen` false the screen pipe is left unread until the run has ended, so a
    // program that waits for its screen stays stuck.
    RunResult wait(std::chrono::milliseconds timeout, bool read_screen = true);

private:
    std::filesystem::path screen_file_;
};

// Polls `condition` until it holds; false when the deadline passes first.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A mount made for one test and taken down again, however the test ends.
class ScopedMount {
public:
    // A tmpfs of `size` ("64k") on `dir`; nothing when this host does not allow mounting.
    static std::optional<ScopedMount> tmpfs(const std::filesystem::path& dir,
                                            const std::string& size);
    // `dir` bound onto itself read-only; nothing when not allowed.
    static std::optional<ScopedMount> read_only_bind(const std::filesystem::path& dir);
    // Makes an existing mount read-only; false when not allowed.
    bool remount_read_only();

    ScopedMount(ScopedMount&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }
    ScopedMount& operator=(ScopedMount&&) = delete;
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    ~ScopedMount();

private:
    explicit ScopedMount(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path dir_;
};

// Lets nobody (uid 65534) into the sandbox, run the program copy and write its report.
void open_sandbox_to_nobody(const ProgramSandbox& box);

} // namespace morvile::testing
