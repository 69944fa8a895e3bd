// Running the real program through bash, for what only a shell sets up: closed descriptors,
// resource limits, pipelines.
#pragma once

#include "tests/support/program_runner.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace morvile::testing {

// Runs `script` with `bash -c`; `args` are its "$1", "$2", ..., so no path or text needs
// quoting. The environment is PATH, TERM=dumb and `env`; the working folder is the sandbox
// root; standard input is /dev/null and standard output a file, unless the script says
// otherwise. On the deadline the whole process group is killed and `timed_out` is set, so a
// hang fails the test instead of holding it.
RunResult run_bash(const ProgramSandbox& box, const std::string& script,
                   const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace morvile::testing
