// Running the real morvile-find beside the real catalogue program in a sandbox.
#pragma once

#include "tests/support/program_runner.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace morvile::testing {

struct FindResult {
    int exit_code = -1;
    std::string out; // standard output
    std::string err; // standard error
};

// The search's path beside the sandbox's program, copied there on first use, as it is
// installed.
std::filesystem::path find_program(const ProgramSandbox& box);

// Runs morvile-find with `args` and `env` added to a clean environment.
FindResult run_find(const ProgramSandbox& box, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {});

} // namespace morvile::testing
