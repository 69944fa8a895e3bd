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
    Launch launch{.argv = {"/bin/bash", "-c", script, "bash"},
                  .env = run_environment(env),
                  .working_dir = box.root(),
                  .input_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC),
                  .output_fd = ::open(output_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC),
                  .own_group = true};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    if (launch.input_fd < 0 || launch.output_fd < 0)
        throw std::runtime_error("the script's streams cannot be opened");
    const pid_t pid = morvile::testing::launch(launch);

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
