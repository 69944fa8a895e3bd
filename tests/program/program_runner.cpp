#include "program_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace morvile::testing {

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void shell(const std::string& command) {
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed: " << command;
}

ProgramSandbox::ProgramSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvile-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(program_dir());
    std::filesystem::copy_file(MORVILE_BINARY, program());
}

ProgramSandbox::~ProgramSandbox() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; give the rights back before removing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path ProgramSandbox::write_file(const std::filesystem::path& relative,
                                                 const std::string& content) {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::filesystem::path ProgramSandbox::make_dir(const std::filesystem::path& relative) {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
}

bool ProgramSandbox::report_exists() const { return std::filesystem::exists(report_path()); }

std::string ProgramSandbox::report() const { return read_bytes(report_path()); }

RunResult ProgramSandbox::run(const std::vector<std::string>& args, const std::string& input,
                              const std::map<std::string, std::string>& env,
                              const std::filesystem::path& cwd, std::chrono::seconds timeout) const {
    static int run_count = 0;
    const auto stamp = std::to_string(::getpid()) + "-" + std::to_string(++run_count);
    const auto input_path = root_ / ("stdin-" + stamp);
    const auto output_path = root_ / ("stdout-" + stamp);
    std::ofstream(input_path, std::ios::binary) << input;

    std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}};
    for (const auto& [key, value] : env)
        environment[key] = value;
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : environment)
        env_strings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings = {program().string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const auto working_dir = cwd.empty() ? root_ : cwd;
    RunResult result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(input_path.c_str(), O_RDONLY);
        const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        if (::chdir(working_dir.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.screen = read_bytes(output_path);
    std::filesystem::remove(input_path);
    std::filesystem::remove(output_path);
    return result;
}

} // namespace morvile::testing
