// Running the real program through bash, with a deadline on the whole process group.
#include "tests/support/bash_runner.hpp"

#include "tests/support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace morvile::testing {

RunResult run_bash(const ProgramSandbox& box, const std::string& script,
                   const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env,
                   std::chrono::milliseconds timeout) {
    const auto output_path = box.scratch_file("bash-stdout-");
    auto env_strings = run_environment(env);
    std::vector<std::string> argv_strings = {"/bin/bash", "-c", script, "bash"};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    const auto argv = exec_array(argv_strings);
    const auto envp = exec_array(env_strings);
    const std::string working_dir = box.root().string();

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output_path.c_str(), O_WRONLY | O_TRUNC);
        ::dup2(in, 0);
        ::dup2(out, 1);
        // As a user's shell delivers them, whatever the test runner holds back or ignores.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
            ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(working_dir.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);

    RunResult result;
    const ProcessEnd end = wait_for_end(pid, timeout, -pid);
    // Whatever the script left running is ended with it.
    ::kill(-pid, SIGKILL);
    result.exit_code = end.exit_code;
    result.timed_out = end.timed_out;
    result.screen = read_bytes(output_path);
    std::filesystem::remove(output_path);
    return result;
}

} // namespace morvile::testing
