// Running morvile-find: its own copy beside the catalogue program, its two streams kept apart.
#include "tests/find/find_runner.hpp"

#include "tests/support/bash_runner.hpp"

#include <gtest/gtest.h>

namespace morvile::testing {

std::filesystem::path find_program(const ProgramSandbox& box) {
    const auto path = box.program_dir() / "morvile-find";
    if (!std::filesystem::exists(path))
        std::filesystem::copy_file(MORVILE_FIND_BINARY, path);
    return path;
}

FindResult run_find(const ProgramSandbox& box, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env) {
    const auto err = box.scratch_file("stderr-");
    std::vector<std::string> words = {err.string(), find_program(box).string()};
    words.insert(words.end(), args.begin(), args.end());
    const RunResult run = run_bash(box, "err=$1; shift; exec \"$@\" 2>\"$err\"", words, env,
                                   std::chrono::seconds(120));
    EXPECT_FALSE(run.timed_out);
    FindResult result{run.exit_code, run.screen, read_bytes(err)};
    std::filesystem::remove(err);
    return result;
}

} // namespace morvile::testing
