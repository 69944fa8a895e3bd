// Host drives read ahead on other threads: every report is byte for byte the one-thread walk's,
// on a tree of every shape the walk meets (deep, wide, over the listing limit, hidden, looping,
// linked, one folder swapped for a file while the scan runs), for any number of threads.
#include "tests/support/bash_runner.hpp"
#include "tests/support/fault_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace morvile::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Six folders a level down to the sixth, each with a few files, and everything that changes
// what a listing holds: more files than a listing takes, with subfolders after them; hidden
// folders and files; long names that need aliases; a loop; a link to a sibling.
void make_every_shape(const fs::path& drive) {
    const auto fill = [](const fs::path& dir, int depth, auto& self) -> void {
        for (int f = 0; f < 3; ++f)
            write_filled(dir / ("file " + std::to_string(f) + ".data"), 10 * f + depth);
        if (depth == 6)
            return;
        for (int d = 0; d < (depth < 3 ? 5 : 2); ++d)
            self(dir / ("D" + std::to_string(depth) + std::to_string(d)), depth + 1, self);
    };
    fill(drive, 1, fill);
    make_files(drive / "WIDE", 600, "F", ".TXT");
    fs::create_directories(drive / "WIDE" / "AFTER");
    write_filled(drive / "D10" / ".hidden" / "X.TXT", 1);
    write_filled(drive / "D10" / ".dotfile", 1);
    write_filled(drive / "Long Folder Name" / "Another Long Name.text", 5);
    write_filled(drive / "Long Folder Nameless" / "Y.TXT", 6);
    fs::create_directory_symlink("..", drive / "D11" / "loop");
    fs::create_directory_symlink("D12", drive / "sibling");
}

std::string report_with(ProgramSandbox& box, const fs::path& drive, const char* threads) {
    std::map<std::string, std::string> env = {{"MORVILE_DRIVE_D", drive.string()}};
    if (threads != nullptr)
        env["MORVILE_THREADS"] = threads;
    fs::remove(box.report_path());
    const auto result = box.run({"d"}, "1\n1\n1\n0\n", env, {}, 60s);
    EXPECT_EQ(result.exit_code, 0) << result.screen;
    return without_disk_figures(box.report());
}

TEST(ReadAheadProgram, EveryNumberOfThreadsGivesTheOneThreadReport) {
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    make_every_shape(drive);
    const std::string serial = report_with(box, drive, "1");
    ASSERT_GT(serial.size(), 20'000u);
    for (const char* threads : {"2", "3", "8", "64", "0", "many"}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(report_with(box, drive, threads), serial);
    }
    // Unset: as many as the cores allow.
    EXPECT_EQ(report_with(box, drive, nullptr), serial);
}

// Where the system starts fewer threads than asked (a limit on the user's processes, as
// `ulimit -u` sets), the scan reads ahead on those that started, or on none: the report is the
// one-thread walk's, and nothing is said. The run is a user of its own, whose only process it
// is, so a limit of 1 starts no thread and one of 3 at most two.
TEST(ReadAheadProgram, ThreadsThatCannotStartLeaveTheOneThreadReport) {
#if defined(MORVILE_TSAN_BUILD) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts threads of its own, which the limit forbids";
#endif
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    make_every_shape(drive);
    const std::string serial = report_with(box, drive, "1");
    open_sandbox_to_nobody(box);
    const auto reports = box.make_dir("reports");
    fs::permissions(reports, fs::perms::all);
    for (const char* limit : {"1", "3"}) {
        for (const char* threads : {"4", "8"}) {
            SCOPED_TRACE(std::string(limit) + " processes, " + threads + " threads");
            fs::remove(reports / "my-disks.txt");
            const auto run = run_bash(box,
                                      "printf '1\\n1\\n1\\n0\\n' | setpriv --reuid=61234 "
                                      "--regid=61234 --clear-groups prlimit --nproc=\"$1\" -- "
                                      "\"$2\" d",
                                      {limit, box.program().string()},
                                      // LeakSanitizer's check at the end needs a thread.
                                      {{"ASAN_OPTIONS", "detect_leaks=0"},
                                       {"MORVILE_DRIVE_D", drive.string()},
                                       {"MORVILE_THREADS", threads},
                                       {"MORVILE_REPORT_DIR", reports.string()}},
                                      60s);
            EXPECT_EQ(run.exit_code, 0) << run.screen << run.errors;
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(without_disk_figures(read_bytes(reports / "my-disks.txt")), serial);
        }
    }
}

// A folder taken away and put back, again and again, while scans read ahead: each scan ends
// well, its report whole, whatever the threads found; back in place, the tree gives its report.
TEST(ReadAheadProgram, AFolderRemovedWhileReadAheadEndsTheScanWell) {
    ProgramSandbox box;
    const auto drive = box.make_dir("drive");
    make_every_shape(drive);
    const std::string with_it = report_with(box, drive, "1");
    std::atomic<bool> stop = false;
    std::thread remover([&] {
        const fs::path moving = drive / "D12";
        const fs::path aside = box.root() / "aside";
        while (!stop) {
            fs::rename(moving, aside);
            std::this_thread::sleep_for(1ms);
            fs::rename(aside, moving);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int run = 0; run < 10; ++run) {
        std::map<std::string, std::string> env = {{"MORVILE_DRIVE_D", drive.string()},
                                                  {"MORVILE_THREADS", "8"}};
        fs::remove(box.report_path());
        const auto result = box.run({"d"}, "1\n1\n0\n", env, {}, 60s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0) << result.screen;
        const std::string report = box.report();
        EXPECT_TRUE(report.starts_with("----------disk#1-----------\r\nd:\\\r\n"));
        EXPECT_TRUE(report.ends_with(" bytes free\r\n"));
    }
    stop = true;
    remover.join();
    // Put back, the tree gives its report again.
    EXPECT_EQ(report_with(box, drive, "8"), with_it);
}

} // namespace
} // namespace morvile::testing
