#include "tests/program/program_runner.hpp"

#include <gtest/gtest.h>

namespace morvile::testing {
namespace {

TEST(CatalogueProgram, WorkedExampleOnAHostFolder) {
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    box.write_file("drive/CONFIG.SYS", std::string(98, 'x'));
    box.write_file("drive/AUTOEXEC.BAT", std::string(512, 'x'));
    const auto result = box.run({"d"}, "1\n5\n0\n", {{"MORVILE_DRIVE_D", drive.string()}});
    EXPECT_EQ(result.exit_code, 0) << result.screen;
    const std::string report = box.report();
    EXPECT_EQ(report.substr(0, 34), "----------disk#5-----------\r\nd:\\\r\n");
}

} // namespace
} // namespace morvile::testing
