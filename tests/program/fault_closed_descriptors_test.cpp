// The program started with standard input, output or error closed, as `<&-`, `>&-` and `2>&-`
// leave it: it never hangs, a closed input is the end of input, a closed screen fails its
// first write, and a closed standard error changes nothing.
#include "tests/support/bash_runner.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* input = "1\n5\n0\n";
constexpr const char* thanks = "Thank for your co-operation!\n";
// What a closed handle gives on MS-DOS too.
constexpr int invalid_handle = 6;

struct ClosedCase {
    const char* name;
    // Runs the program ("$1", drive q, a drive that is not ready) with `input` in "$2".
    const char* script;
    int exit_code;
    bool same_as_open; // screen and report as with every descriptor open
    bool report_made;
};

void PrintTo(const ClosedCase& c, std::ostream* out) {
    *out << c.name;
}

const ClosedCase closed_cases[] = {
    {"Input", "exec \"$1\" q <&-", 0, false, false},
    {"InputOfAPipeline", "true | exec \"$1\" q <&-", 0, false, false},
    {"Output", "exec \"$1\" q >&- < \"$2\"", invalid_handle, false, false},
    {"OutputOfAPipeline", "printf '0\\n' | \"$1\" q >&-", invalid_handle, false, false},
    {"InputAndOutput", "exec \"$1\" q <&- >&-", invalid_handle, false, false},
    {"Error", "exec \"$1\" q 2>&- < \"$2\"", 0, true, true},
    {"ErrorAndInput", "exec \"$1\" q 2>&- <&-", 0, false, false},
    {"All", "exec \"$1\" q <&- >&- 2>&-", invalid_handle, false, false},
};

class ClosedDescriptor : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptor, EndsTheRunAsItShould) {
    const auto& c = GetParam();
    ProgramSandbox open_box;
    const auto open_run = open_box.run({"q"}, input);
    ASSERT_EQ(open_run.exit_code, 0);

    ProgramSandbox box;
    const auto input_path = box.write_file("input", input);
    const auto result =
        run_bash(box, c.script, {box.program().string(), input_path.string()}, {}, 10s);
    ASSERT_FALSE(result.timed_out) << "the run hangs";
    EXPECT_EQ(result.exit_code, c.exit_code) << result.screen;
    EXPECT_EQ(box.report_exists(), c.report_made);
    if (c.same_as_open) {
        EXPECT_EQ(result.screen, open_run.screen);
        EXPECT_EQ(box.report(), open_box.report());
    } else if (c.exit_code == 0) {
        // The end of input at the menu: the normal end, no report.
        EXPECT_TRUE(result.screen.ends_with(thanks)) << result.screen;
        EXPECT_NE(result.screen.find("Select? "), std::string::npos) << result.screen;
    } else {
        EXPECT_EQ(result.screen, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedDescriptor, ::testing::ValuesIn(closed_cases),
                         [](const ::testing::TestParamInfo<ClosedCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

} // namespace
} // namespace morvile::testing
