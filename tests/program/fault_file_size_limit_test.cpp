// A file-size limit (ulimit -f) is a full disk: the run ends with 101 at the report write, and
// the report holds every whole line that fitted under the limit.
#include "tests/support/bash_runner.hpp"
#include "tests/support/fault_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;

// Three folders of 500 files: a section of some 45 KB, so three disk numbers pass the largest
// limit below, and the cut falls inside a section.
constexpr int directories = 3;
constexpr int files_per_directory = 500;
constexpr const char* input = "1\n1\n1\n1\n0\n";
constexpr std::size_t longest_line = 80;
constexpr std::size_t block = 1024; // the unit of bash's ulimit -f

// The ThreadSanitizer runtime writes a file of its own into TMPDIR before the program starts,
// which a limit of 0 refuses with the signal; without a TMPDIR it can use, it writes none.
std::map<std::string, std::string> limited_env(std::map<std::string, std::string> env) {
#ifdef MORVILE_TSAN_BUILD
    env["TMPDIR"] = "/nonexistent-tmpdir";
#endif
    return env;
}

class FileSizeLimit : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        drive_ = std::make_unique<SuiteDrive>();
        drive_->add_folders(directories, files_per_directory, "FILE");
        full_ = drive_->whole_report(input);
    }
    static void TearDownTestSuite() { drive_.reset(); }

    static inline std::unique_ptr<SuiteDrive> drive_;
    static inline std::string full_;
};

TEST_P(FileSizeLimit, IsAFullDiskAndTheReportKeepsTheWholeLinesThatFit) {
    const std::size_t limit = static_cast<std::size_t>(GetParam()) * block;
    ASSERT_GT(full_.size(), limit + block);
    ProgramSandbox box;
    box.write_file("input", input);
    // Only the program runs under the limit: its screen is a pipe, which no limit applies to.
    const auto result = run_bash(
        box, "( ulimit -f \"$1\" && exec \"$2\" d < \"$3\" ) | cat; exit \"${PIPESTATUS[0]}\"",
        {std::to_string(GetParam()), box.program().string(), (box.root() / "input").string()},
        limited_env(drive_->env()));

    EXPECT_FALSE(result.timed_out);
    ASSERT_EQ(result.exit_code, 101) << "128 + 25 is SIGXFSZ\n" << result.screen;
    EXPECT_TRUE(result.screen.ends_with("Runtime error 101 at report write.\n"))
        << result.screen.substr(result.screen.size() > 200 ? result.screen.size() - 200 : 0);
    const std::string report = box.report();
    EXPECT_LE(report.size(), limit);
    // Every line that fitted is there: what the limit left unused is less than one line.
    EXPECT_GT(report.size() + longest_line, limit);
    if (!report.empty()) {
        EXPECT_TRUE(report.ends_with("\r\n")) << "the report ends in a cut line";
    }
    const std::string kept = without_disk_figures(report);
    EXPECT_EQ(kept, full_.substr(0, kept.size()));
}

// The screen redirected to a file is under the same limit: its refused write is a full disk
// too, not a signal that kills the run.
TEST_F(FileSizeLimit, OnTheScreenFileIsAFullDiskToo) {
    ProgramSandbox box;
    box.write_file("input", input);
    const auto screen = box.root() / "screen.txt";
    const auto result =
        run_bash(box, "( ulimit -f 1 && exec \"$1\" d < \"$2\" > \"$3\" ); exit $?",
                 {box.program().string(), (box.root() / "input").string(), screen.string()},
                 limited_env(drive_->env()));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 101) << "128 + 25 is SIGXFSZ";
    EXPECT_LE(std::filesystem::file_size(screen), block);
}

INSTANTIATE_TEST_SUITE_P(Blocks, FileSizeLimit, ::testing::Values(0, 1, 64),
                         [](const auto& param_info) {
                             return std::to_string(param_info.param) + "KiB";
                         });

} // namespace
} // namespace morvile::testing
