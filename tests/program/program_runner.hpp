#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace morvile::testing {

struct RunResult {
    int exit_code = -1;  // the program's exit code; 128 + N when signal N ended it
    bool timed_out = false;
    std::string screen;  // everything written to standard output
};

// A scratch folder with its own copy of the program, so every test has its own report
// beside it, and the real program is run exactly as a user runs it.
class ProgramSandbox {
public:
    ProgramSandbox();
    ~ProgramSandbox();
    ProgramSandbox(const ProgramSandbox&) = delete;
    ProgramSandbox& operator=(const ProgramSandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The folder that holds the program copy and its report.
    std::filesystem::path program_dir() const { return root_ / "bin"; }
    std::filesystem::path program() const { return program_dir() / "morvile"; }
    std::filesystem::path report_path() const { return program_dir() / "my-disks.txt"; }

    // Writes a file (parents made) below the sandbox root; returns its path.
    std::filesystem::path write_file(const std::filesystem::path& relative,
                                     const std::string& content);
    std::filesystem::path make_dir(const std::filesystem::path& relative);

    bool report_exists() const;
    std::string report() const;

    // Runs the program with `args`, `input` on standard input (a file, so it sees a real end of
    // input), and `env` added to a clean environment (PATH, and TERM=dumb unless given).
    // Standard output is a file. `cwd` defaults to the sandbox root.
    RunResult run(const std::vector<std::string>& args, const std::string& input,
                  const std::map<std::string, std::string>& env = {},
                  const std::filesystem::path& cwd = {},
                  std::chrono::seconds timeout = std::chrono::seconds(60)) const;

private:
    std::filesystem::path root_;
};

// The whole content of a file, bytes as they are.
std::string read_bytes(const std::filesystem::path& path);

// Runs a shell command (for fixtures: mtools, mkfs.fat); fails the test when it fails.
void shell(const std::string& command);

} // namespace morvile::testing
