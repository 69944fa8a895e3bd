// The report when others share it: two runs adding to it at once, links in its place, and a
// report folder of the user's choosing.

#include "tests/support/fault_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view header_start = "----------disk#";

// A report cut into its sections: the text before the first header, then each header's number
// with the lines that follow it up to the next header.
struct Sections {
    std::string before;
    std::vector<std::pair<int, std::string>> sections;
};

Sections split_sections(const std::string& report) {
    Sections out;
    std::size_t at = report.find(header_start);
    out.before = report.substr(0, at);
    while (at != std::string::npos) {
        const std::size_t next = report.find(header_start, at + header_start.size());
        const std::string section = report.substr(at, next - at);
        const int number = std::stoi(section.substr(header_start.size()));
        const std::size_t body = section.find("\r\n");
        out.sections.emplace_back(number, body == std::string::npos ? "" : section.substr(body));
        at = next;
    }
    return out;
}

std::string numbers(int first, int count) {
    std::string input;
    for (int i = 0; i < count; ++i)
        input += std::to_string(first + i) + "\n";
    return input;
}

TEST(ReportShared, TwoRunsAddingAtOnceBothKeepEverySectionWhole) {
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    make_files(drive, 40, "FILE", ".TXT");
    make_files(drive / "SUB", 30, "INNER", ".DAT");
    const std::map<std::string, std::string> env = {{"MORVILE_DRIVE_D", drive.string()}};
    ASSERT_EQ(box.run({"d"}, "1\n1\n0\n", env).exit_code, 0);
    const auto reference = split_sections(without_disk_figures(box.report()));
    ASSERT_EQ(reference.sections.size(), 1u);
    const std::string body = reference.sections[0].second;

    constexpr int disks = 50;
    constexpr int second_first = 101;
    const std::string old = "----------disk#7-----------\r\nold\r\n";
    box.write_file("bin/my-disks.txt", old);
    // Both are started and waiting at their menus before either is given its numbers.
    LiveProgram one(box,
                    {.args = {"d"}, .env = env, .screen = LiveScreen::file, .as_nobody = false});
    LiveProgram two(box,
                    {.args = {"d"}, .env = env, .screen = LiveScreen::file, .as_nobody = false});
    one.type("2\n" + numbers(1, disks) + "0\n");
    two.type("2\n" + numbers(second_first, disks) + "0\n");
    const RunResult first = one.wait(30s);
    const RunResult second = two.wait(30s);
    ASSERT_EQ(first.exit_code, 0) << first.screen;
    ASSERT_EQ(second.exit_code, 0) << second.screen;

    const std::string report = box.report();
    ASSERT_TRUE(report.starts_with(old));
    const auto shared = split_sections(without_disk_figures(report.substr(old.size())));
    EXPECT_EQ(shared.before, "");
    ASSERT_EQ(shared.sections.size(), 2u * disks);
    std::vector<int> of_first;
    std::vector<int> of_second;
    for (const auto& [number, text] : shared.sections) {
        EXPECT_EQ(text, body) << "section of disk " << number << " is not whole";
        (number < second_first ? of_first : of_second).push_back(number);
    }
    // Each run's sections in the order typed.
    std::vector<int> expected_first(disks);
    std::vector<int> expected_second(disks);
    for (int i = 0; i < disks; ++i) {
        expected_first[i] = 1 + i;
        expected_second[i] = second_first + i;
    }
    EXPECT_EQ(of_first, expected_first);
    EXPECT_EQ(of_second, expected_second);
}

} // namespace
} // namespace morvile::testing
