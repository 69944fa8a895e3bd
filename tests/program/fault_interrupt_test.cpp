// Ctrl-C, SIGTERM and SIGHUP in the middle of a long scan: the run ends with code 255, and the
// report holds the lines written before the interrupt, each of them whole, in their order.

#include "tests/support/fault_support.hpp"

#include "dos/failure.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;

// 30 directories of 1000 files: a section of some 15,000 report lines (500 per directory),
// long enough that an interrupt finds the program inside a scan.
constexpr int directories = 30;
constexpr int files_per_directory = 1000;
// More disk numbers than the run can get through before the signal comes.
constexpr int disk_numbers = 200;

// The serial walk, and the walk with threads reading ahead of it: an interrupt stops either as
// soon, and leaves the same report.
constexpr const char* thread_counts[] = {"1", "8"};
// Between the signal and the end of the run, at most: the next search or line end takes it.
constexpr auto ends_within = 3s;

class Interrupted : public ::testing::TestWithParam<std::tuple<int, const char*>> {
protected:
    static void SetUpTestSuite() {
        drive_ = std::make_unique<SuiteDrive>();
        drive_->add_folders(directories, files_per_directory, "F");
        section_ = drive_->whole_report("1\n7\n0\n");
    }
    static void TearDownTestSuite() { drive_.reset(); }

    static inline std::unique_ptr<SuiteDrive> drive_;
    static inline std::string section_; // the report of one disk number
};

TEST_P(Interrupted, TheReportKeepsWholeLinesInTheirOrder) {
    ASSERT_GT(section_.size(), 300'000u);
    const auto [signal_number, threads] = GetParam();
    ProgramSandbox box;
    auto env = drive_->env();
    env["MORVILE_THREADS"] = threads;
    LiveProgram program(
        box, {.args = {"d"}, .env = env, .screen = LiveScreen::file, .as_nobody = false});
    // The input stays open: the run cannot end by itself.
    program.type(repeated_disk_answers(7, disk_numbers));
    ASSERT_TRUE(wait_for_report_start(box, 10s));
    const auto signalled = std::chrono::steady_clock::now();
    program.signal(signal_number);
    const auto result = program.wait(10s);

    EXPECT_FALSE(result.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, ends_within);
    EXPECT_EQ(result.exit_code, code::ctrl_break)
        << result.screen.substr(result.screen.size() - 200);
    EXPECT_TRUE(result.screen.ends_with("^C\n" + failure_line(code::ctrl_break, place::ctrl_break)))
        << result.screen.substr(result.screen.size() - 200);
    const std::string report = without_disk_figures(box.report());
    ASSERT_FALSE(report.empty());
    EXPECT_TRUE(report.ends_with("\r\n")) << "the report ends in a cut line";
    EXPECT_LT(report.size(), section_.size() * disk_numbers) << "the signal came too late";
    // Every section is the same, so the interrupted report is a prefix of their repetition.
    for (std::size_t at = 0; at < report.size(); at += section_.size()) {
        const std::string part = report.substr(at, section_.size());
        ASSERT_EQ(part, section_.substr(0, part.size())) << "at byte " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP),
                                            ::testing::ValuesIn(thread_counts)),
                         [](const auto& param_info) {
                             return std::string(sigabbrev_np(std::get<0>(param_info.param))) +
                                    "_threads_" + std::get<1>(param_info.param);
                         });

} // namespace
} // namespace morvile::testing
