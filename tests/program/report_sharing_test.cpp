// The report when others share it: two runs adding to it at once, links in its place, and a
// report folder of the user's choosing.

#include "tests/support/fault_support.hpp"

#include "dos/failure.hpp"
#include "posix/file_descriptor.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <ostream>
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

// The first of the two runs adding at once types disks 1 to n, the second from this number on.
constexpr int second_first = 101;

// Two runs adding `disks` disks each to the report at once, both started and waiting at their
// menus before either is given its numbers; the report's sections after its first `kept`
// bytes, and each run's disk numbers in the order the report holds them.
struct TwoRuns {
    RunResult first;
    RunResult second;
    Sections shared;
    std::vector<int> of_first;
    std::vector<int> of_second;
};

TwoRuns add_at_once(ProgramSandbox& box, const std::map<std::string, std::string>& env, int disks,
                    std::chrono::seconds wait, std::size_t kept) {
    TwoRuns out;
    LiveProgram one(box,
                    {.args = {"d"}, .env = env, .screen = LiveScreen::file, .as_nobody = false});
    LiveProgram two(box,
                    {.args = {"d"}, .env = env, .screen = LiveScreen::file, .as_nobody = false});
    one.type("2\n" + numbers(1, disks) + "0\n");
    two.type("2\n" + numbers(second_first, disks) + "0\n");
    out.first = one.wait(wait);
    out.second = two.wait(wait);
    const std::string report = box.report();
    out.shared = split_sections(without_disk_figures(report.substr(std::min(kept, report.size()))));
    for (const auto& [number, text] : out.shared.sections)
        (number < second_first ? out.of_first : out.of_second).push_back(number);
    return out;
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
    const std::string old = "----------disk#7-----------\r\nold\r\n";
    box.write_file("bin/my-disks.txt", old);
    const TwoRuns runs = add_at_once(box, env, disks, 30s, old.size());
    ASSERT_EQ(runs.first.exit_code, 0) << runs.first.screen;
    ASSERT_EQ(runs.second.exit_code, 0) << runs.second.screen;

    ASSERT_TRUE(box.report().starts_with(old));
    EXPECT_EQ(runs.shared.before, "");
    ASSERT_EQ(runs.shared.sections.size(), 2u * disks);
    for (const auto& [number, text] : runs.shared.sections)
        EXPECT_EQ(text, body) << "section of disk " << number << " is not whole";
    // Each run's sections in the order typed.
    std::vector<int> expected_first(disks);
    std::vector<int> expected_second(disks);
    for (int i = 0; i < disks; ++i) {
        expected_first[i] = 1 + i;
        expected_second[i] = second_first + i;
    }
    EXPECT_EQ(runs.of_first, expected_first);
    EXPECT_EQ(runs.of_second, expected_second);
}

// A drive whose one section is some 336 KB of report: 24 folders of 470 files, ten flushes of
// the report's buffer. Gives the section's body as a run of its own writes it.
std::string make_large_section_drive(ProgramSandbox& box,
                                     const std::map<std::string, std::string>& env) {
    const auto drive = box.make_dir("drive");
    for (int folder = 0; folder < 24; ++folder)
        make_files(drive / ("DIR" + std::to_string(folder)), 470, "FILE", ".TXT");
    EXPECT_EQ(box.run({"d"}, "1\n1\n0\n", env).exit_code, 0);
    const auto reference = split_sections(without_disk_figures(box.report()));
    EXPECT_EQ(reference.sections.size(), 1u);
    return reference.sections.empty() ? "" : reference.sections[0].second;
}

// Sections larger than one flush: a run holds the report from a section's header to its
// summary, so two runs adding at once never put a header of one inside a section of the other.
TEST(ReportShared, TwoRunsAddingSectionsOfManyFlushesAtOnceKeepThemWhole) {
    ProgramSandbox box;
    const std::map<std::string, std::string> env = {
        {"MORVILE_DRIVE_D", (box.root() / "drive").string()}};
    const std::string body = make_large_section_drive(box, env);
    ASSERT_GT(body.size(), 330'000u);

    constexpr int disks = 4;
    box.write_file("bin/my-disks.txt", "");
    const TwoRuns runs = add_at_once(box, env, disks, 60s, 0);
    ASSERT_EQ(runs.first.exit_code, 0) << runs.first.screen;
    ASSERT_EQ(runs.second.exit_code, 0) << runs.second.screen;

    EXPECT_EQ(runs.shared.before, "");
    ASSERT_EQ(runs.shared.sections.size(), 2u * disks);
    int whole = 0;
    for (const auto& [number, text] : runs.shared.sections)
        whole += text == body ? 1 : 0;
    EXPECT_EQ(whole, 2 * disks) << "sections with another run's lines inside";
    EXPECT_EQ(runs.of_first, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(runs.of_second, (std::vector<int>{101, 102, 103, 104}));
}

// Another user who reads the report and holds a shared lock on it all the while is waited for
// once, for the bounded time, and not at every flush of every section after that.
TEST(ReportShared, AReaderHoldingASharedLockIsWaitedForOnce) {
    ProgramSandbox box;
    const std::map<std::string, std::string> env = {
        {"MORVILE_DRIVE_D", (box.root() / "drive").string()}};
    const std::string body = make_large_section_drive(box, env);
    const std::string old = "old\r\n";
    box.write_file("bin/my-disks.txt", old);

    const FileDescriptor reader(::open(box.report_path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(reader.get(), F_SETLK, &shared), 0);

    const auto start = std::chrono::steady_clock::now();
    const RunResult run = box.run({"d"}, "2\n1\n2\n3\n0\n", env, {}, 180s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(run.exit_code, 0) << run.screen;
    // One wait of 2 s; waiting at every flush of the three sections takes a minute.
    EXPECT_LT(took, 8s);
    const std::string report = box.report();
    ASSERT_TRUE(report.starts_with(old));
    const auto sections = split_sections(without_disk_figures(report.substr(old.size())));
    ASSERT_EQ(sections.sections.size(), 3u);
    for (const auto& [number, text] : sections.sections)
        EXPECT_EQ(text, body) << number;
}

constexpr uid_t nobody = 65534;

// Tests that run the program as another user need root to set them up and setpriv to switch.
bool can_run_as_nobody() {
    return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
}

// The sandbox open for nobody to enter and to run the program, but not to write its folder,
// as for a program installed for everyone.
void open_sandbox_to_run(const ProgramSandbox& box) {
    using std::filesystem::perms;
    const auto readable = perms::owner_all | perms::group_read | perms::group_exec |
                          perms::others_read | perms::others_exec;
    std::filesystem::permissions(box.root(), readable);
    std::filesystem::permissions(box.program_dir(), readable);
}

RunResult run_as_nobody(const ProgramSandbox& box, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, const std::string& input) {
    LiveProgram program(box,
                        {.args = args, .env = env, .screen = LiveScreen::file, .as_nobody = true});
    program.type(input);
    program.end_input();
    return program.wait(10s);
}

class ReportFolder : public ::testing::Test {
protected:
    void SetUp() override {
        drive = box.make_dir("drive");
        box.write_file("drive/A.TXT", "abc");
        box.write_file("drive/SUB/B.TXT", "abcdef");
        env = {{"MORVILE_DRIVE_D", drive.string()}};
        ASSERT_EQ(box.run({"d"}, "1\n3\n0\n", env).exit_code, 0);
        section = without_disk_figures(box.report());
        std::filesystem::remove(box.report_path());
        reports = box.make_dir("reports");
        env["MORVILE_REPORT_DIR"] = reports.string();
    }

    ProgramSandbox box;
    std::filesystem::path drive;
    std::filesystem::path reports;
    std::map<std::string, std::string> env;
    std::string section; // the report of one disk 3
};

TEST_F(ReportFolder, HoldsTheReportInPlaceOfTheProgramsFolder) {
    const auto made = box.run({"d"}, "1\n3\n0\n", env);
    ASSERT_EQ(made.exit_code, 0) << made.screen;
    EXPECT_NE(made.screen.find("Make report file \"my-disks.txt\"\n"), std::string::npos);
    EXPECT_EQ(without_disk_figures(read_bytes(reports / "my-disks.txt")), section);
    EXPECT_FALSE(box.report_exists());

    const auto added = box.run({"d"}, "2\n3\n0\n", env);
    ASSERT_EQ(added.exit_code, 0) << added.screen;
    EXPECT_NE(added.screen.find("Report add to file \"my-disks.txt\"\n"), std::string::npos);
    EXPECT_EQ(without_disk_figures(read_bytes(reports / "my-disks.txt")), section + section);
    EXPECT_FALSE(box.report_exists());
}

TEST_F(ReportFolder, AnExistingEntryOfTheNameInAnyCaseIsUsed) {
    box.write_file("reports/My-Disks.TXT", "old\r\n\x1A");
    for (const char* choice : {"2", "1"}) {
        SCOPED_TRACE(choice);
        const auto result = box.run({"d"}, std::string(choice) + "\n3\n0\n", env);
        ASSERT_EQ(result.exit_code, 0) << result.screen;
        const std::string expected = std::string(choice) == "2" ? "old\r\n" + section : section;
        EXPECT_EQ(without_disk_figures(read_bytes(reports / "My-Disks.TXT")), expected);
        EXPECT_FALSE(std::filesystem::exists(reports / "my-disks.txt"));
    }
}

TEST_F(ReportFolder, AMissingFolderIsAPathNotFound) {
    env["MORVILE_REPORT_DIR"] = (box.root() / "nowhere").string();
    for (const char* choice : {"1", "2"}) {
        SCOPED_TRACE(choice);
        const auto result = box.run({"d"}, std::string(choice) + "\n3\n0\n", env);
        EXPECT_EQ(result.exit_code, code::path_not_found) << result.screen;
        EXPECT_TRUE(ends_with_failure(result.screen, code::path_not_found,
                                      std::string(choice) == "1" ? place::report_create
                                                                 : place::report_append));
        EXPECT_FALSE(std::filesystem::exists(box.root() / "nowhere"));
    }
}

TEST_F(ReportFolder, LetsAUserRunAProgramInAFolderTheyCannotWrite) {
    if (!can_run_as_nobody())
        GTEST_SKIP() << "needs root to set up and setpriv to run as another user";
    open_sandbox_to_run(box);
    ASSERT_EQ(::chown(reports.c_str(), nobody, nobody), 0);
    auto beside = env;
    beside.erase("MORVILE_REPORT_DIR");
    const auto refused = run_as_nobody(box, {"d"}, beside, "1\n3\n0\n");
    EXPECT_EQ(refused.exit_code, code::access_denied) << refused.screen;
    EXPECT_TRUE(ends_with_failure(refused.screen, code::access_denied, place::report_create));

    const auto result = run_as_nobody(box, {"d"}, env, "1\n3\n0\n");
    ASSERT_EQ(result.exit_code, 0) << result.screen;
    EXPECT_EQ(without_disk_figures(read_bytes(reports / "my-disks.txt")), section);
    EXPECT_FALSE(box.report_exists());
}

// Another user, who owns a link in the shared folder; needs no account.
constexpr uid_t other_user = 4242;

enum class Owner { self, other, root };

struct LinkCase {
    const char* name;
    int choice;
    Owner owner;
    bool target_exists;
    int expected_code; // 0: the link is followed
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

// A shared folder like /tmp (sticky, everyone may write) where the user nobody keeps the
// report (MORVILE_REPORT_DIR) and finds a link named my-disks.txt that someone put there,
// leading to a file of nobody's own, or to where one would be made.
template <class Case> class SharedFolderWithLinks : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!can_run_as_nobody())
            GTEST_SKIP() << "needs root to set up and setpriv to run as another user";
        open_sandbox_to_run(box);
        drive = box.make_dir("drive");
        box.write_file("drive/A.TXT", "abc");
        shared = box.make_dir("shared");
        std::filesystem::permissions(shared, std::filesystem::perms::all |
                                                 std::filesystem::perms::sticky_bit);
        home = box.make_dir("home");
        ASSERT_EQ(::chown(home.c_str(), nobody, nobody), 0);
        env = {{"MORVILE_DRIVE_D", drive.string()}, {"MORVILE_REPORT_DIR", shared.string()}};
    }

    // Puts a link to `target` in the shared folder, owned by `owner`.
    void plant(const std::filesystem::path& link, const std::filesystem::path& target,
               Owner owner) const {
        std::filesystem::create_symlink(target, link);
        const uid_t uid = owner == Owner::self ? nobody : owner == Owner::other ? other_user : 0;
        ASSERT_EQ(::lchown(link.c_str(), uid, uid), 0);
    }

    void precious(const std::filesystem::path& file) {
        box.write_file(std::filesystem::relative(file, box.root()), "precious\r\n");
        ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
    }

    ProgramSandbox box;
    std::filesystem::path drive;
    std::filesystem::path shared;
    std::filesystem::path home;
    std::map<std::string, std::string> env;
};

class LinkInPlace : public SharedFolderWithLinks<LinkCase> {};

TEST_P(LinkInPlace, IsFollowedOnlyWhenItBelongsToTheUserOrToRoot) {
    const LinkCase& c = GetParam();
    // Root's sticky folder, as /tmp, and one of the other user's own: there a kernel that
    // guards links in sticky folders (fs.protected_symlinks) follows the owner's links itself.
    const auto theirs = box.make_dir("theirs");
    std::filesystem::permissions(theirs,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    ASSERT_EQ(::chown(theirs.c_str(), other_user, other_user), 0);
    for (const auto& folder : {shared, theirs}) {
        SCOPED_TRACE(folder.filename().string());
        env["MORVILE_REPORT_DIR"] = folder.string();
        const auto target = home / ("notes-" + folder.filename().string());
        if (c.target_exists)
            precious(target);
        plant(folder / "My-Disks.txt", target, c.owner);

        const auto result = run_as_nobody(box, {"d"}, env, std::to_string(c.choice) + "\n3\n0\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "my-disks.txt"));
        EXPECT_TRUE(std::filesystem::is_symlink(folder / "My-Disks.txt"));
        EXPECT_EQ(result.exit_code, c.expected_code) << result.screen;
        if (c.expected_code != 0) {
            const std::string place = c.choice == 1 ? "create" : "append";
            char code[4];
            std::snprintf(code, sizeof code, "%03d", c.expected_code);
            EXPECT_TRUE(result.screen.ends_with(std::string("Runtime error ") + code +
                                                " at report " + place + ".\n"))
                << result.screen;
            EXPECT_EQ(result.screen.find("\"my-disks.txt\""), std::string::npos);
            // The target is left as it was: not cut, not made.
            if (c.target_exists)
                EXPECT_EQ(read_bytes(target), "precious\r\n");
            else
                EXPECT_FALSE(std::filesystem::exists(target));
            continue;
        }
        const std::string report = read_bytes(target);
        EXPECT_TRUE(
            report.starts_with(c.choice == 2 ? "precious\r\n----------disk#3" : "----------disk#3"))
            << report;
        EXPECT_TRUE(report.ends_with(" bytes free\r\n")) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkInPlace,
    ::testing::Values(LinkCase{"OthersOverAFile", 1, Owner::other, true, 5},
                      LinkCase{"OthersAddedToAFile", 2, Owner::other, true, 5},
                      LinkCase{"OthersDanglingCreate", 1, Owner::other, false, 5},
                      LinkCase{"OthersDanglingAppend", 2, Owner::other, false, 5},
                      LinkCase{"OwnOverAFile", 1, Owner::self, true, 0},
                      LinkCase{"OwnAddedToAFile", 2, Owner::self, true, 0},
                      LinkCase{"OwnDanglingCreate", 1, Owner::self, false, 0},
                      LinkCase{"OwnDanglingAppend", 2, Owner::self, false, 2},
                      LinkCase{"RootsOverAFile", 1, Owner::root, true, 0},
                      LinkCase{"RootsAddedToAFile", 2, Owner::root, true, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LinkInPlace, EveryLinkOnTheWayMustBelongToTheUserOrToRoot) {
    const auto target = home / "notes.txt";
    precious(target);
    // The user's own link leads to another user's link, which leads to the file.
    plant(shared / "hop", target, Owner::other);
    plant(shared / "my-disks.txt", "hop", Owner::self);
    for (const char* choice : {"1", "2"}) {
        SCOPED_TRACE(choice);
        const auto result = run_as_nobody(box, {"d"}, env, std::string(choice) + "\n3\n0\n");
        EXPECT_EQ(result.exit_code, 5) << result.screen;
        EXPECT_EQ(read_bytes(target), "precious\r\n");
    }
}

TEST_F(LinkInPlace, ARelativeLinkLeadsFromItsOwnFolder) {
    const auto report = home / "reports" / "disks.txt";
    std::filesystem::create_directories(report.parent_path());
    ASSERT_EQ(::chown(report.parent_path().c_str(), nobody, nobody), 0);
    // Two links of the user's own, the second relative to the folder the first leads into.
    plant(home / "latest", "reports/disks.txt", Owner::self);
    plant(shared / "my-disks.txt", "../home/latest", Owner::self);
    const auto result = run_as_nobody(box, {"d"}, env, "1\n3\n0\n");
    ASSERT_EQ(result.exit_code, 0) << result.screen;
    EXPECT_TRUE(read_bytes(report).starts_with("----------disk#3")) << read_bytes(report);
}

struct FolderLinkCase {
    const char* name;
    Owner owner;           // of the link that stands for a folder on the way
    bool as_report_folder; // that link is the report folder itself, not a folder inside the
                           // target of the user's own report link
    int expected_code;     // 0: followed
};

void PrintTo(const FolderLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class FolderLinkOnTheWay : public SharedFolderWithLinks<FolderLinkCase> {};

// A link that stands for a folder on the report's way is judged as a link at its end is: the
// user's own link in their reports folder leads to "../shared/evil/my-disks.txt", and
// shared/evil, planted in the sticky folder, leads into the user's home, where a file of that
// name is the user's own.
TEST_P(FolderLinkOnTheWay, IsFollowedOnlyWhenItBelongsToTheUserOrToRoot) {
    const FolderLinkCase& c = GetParam();
    const auto reports = box.make_dir("reports");
    ASSERT_EQ(::chown(reports.c_str(), nobody, nobody), 0);
    const auto target = home / "my-disks.txt";
    plant(shared / "evil", home, c.owner);
    if (c.as_report_folder)
        env["MORVILE_REPORT_DIR"] = (shared / "evil").string();
    else
        plant(reports / "my-disks.txt", "../shared/evil/my-disks.txt", Owner::self);
    if (!c.as_report_folder)
        env["MORVILE_REPORT_DIR"] = reports.string();
    for (const int choice : {1, 2}) {
        SCOPED_TRACE(choice);
        precious(target);
        const auto result = run_as_nobody(box, {"d"}, env, std::to_string(choice) + "\n3\n0\n");
        EXPECT_EQ(result.exit_code, c.expected_code) << result.screen;
        const std::string report = read_bytes(target);
        if (c.expected_code != 0) {
            EXPECT_EQ(report, "precious\r\n");
            continue;
        }
        EXPECT_TRUE(
            report.starts_with(choice == 2 ? "precious\r\n----------disk#3" : "----------disk#3"))
            << report;
        EXPECT_TRUE(report.ends_with(" bytes free\r\n")) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderLinkOnTheWay,
    ::testing::Values(FolderLinkCase{"OthersInTheTarget", Owner::other, false, 5},
                      FolderLinkCase{"OwnInTheTarget", Owner::self, false, 0},
                      FolderLinkCase{"RootsInTheTarget", Owner::root, false, 0},
                      FolderLinkCase{"OthersAsTheReportFolder", Owner::other, true, 5},
                      FolderLinkCase{"OwnAsTheReportFolder", Owner::self, true, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LinkInPlace, ALoopOfLinksIsRefused) {
    plant(shared / "my-disks.txt", "loop", Owner::self);
    plant(shared / "loop", "my-disks.txt", Owner::self);
    const auto result = run_as_nobody(box, {"d"}, env, "1\n3\n0\n");
    EXPECT_EQ(result.exit_code, 5) << result.screen;
    EXPECT_FALSE(result.timed_out);
}

} // namespace
} // namespace morvile::testing
