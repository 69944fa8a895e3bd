// The entry: starts the console, runs the catalogue, and is the one place where a failure
// becomes its text and exit code.

#include "dos/code_page.hpp"
#include "dos/failure.hpp"
#include "dos/line_keyboard.hpp"
#include "dos/report_layout.hpp"
#include "drives/drive_table.hpp"
#include "host/host_index_file.hpp"
#include "host/host_report_file.hpp"
#include "host/program_path.hpp"
#include "host/report_place.hpp"
#include "run/catalogue.hpp"
#include "run/command_tail.hpp"
#include "run/target_root.hpp"
#include "terminal/break_watch.hpp"
#include "terminal/shown_safely.hpp"
#include "terminal/standard_descriptors.hpp"
#include "terminal/stdin_lines.hpp"
#include "terminal/terminal_modes.hpp"
#include "terminal/terminal_screen.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {
namespace {

constexpr int screen_fd = 1;
constexpr int keyboard_fd = 0;
// A setting the program cannot work with, told before anything is shown or written.
constexpr int bad_setting_exit = 1;
constexpr int error_fd = 2;

// One line on standard error, as it goes: nothing is left to do if it does not. Names in it
// come from disks, archives, lists and settings, and are shown safely.
void tell_error(std::string_view text) {
    const std::string line = "morvile: " + shown_safely(text) + "\n";
    for (std::size_t done = 0; done < line.size();) {
        const auto wrote = write_some(error_fd, line.data() + done, line.size() - done);
        if (!wrote || wrote.value() == 0)
            return;
        done += wrote.value();
    }
}

// What a failure to open the report means, for the line that names the report.
std::string report_failure_meaning(std::uint8_t failure_code) {
    switch (failure_code) {
    case code::file_not_found:
        return "it does not exist";
    case code::path_not_found:
        return "its folder does not exist";
    case code::access_denied:
        return "access denied";
    case code::write_protected:
        return "a read-only file system";
    case code::not_ready:
        return "its drive is not ready";
    default:
        return "error " + std::to_string(failure_code);
    }
}

// One line that names the report that cannot be opened and the setting that places it; the
// failure itself still ends the run as MS-DOS ended it.
void tell_report_failure(const std::string& host_path, const Failure& failure,
                         const std::optional<std::string>& folder) {
    const std::string report =
        host_path.empty() ? std::string(report_layout::report_name) : host_path;
    const char* what = failure.place == place::report_create ? "created" : "opened for adding";
    std::string line =
        "the report " + report + " cannot be " + what + ": " + report_failure_meaning(failure.code);
    if (folder)
        line += " (its folder is MORVILE_REPORT_DIR=" + *folder + ")";
    else
        line += " (MORVILE_REPORT_DIR may name a folder of your own for it)";
    tell_error(line);
}

// The drive table of the environment, the program's own folder pinned on Z:.
DriveTable drive_table_of(const CodePage& code_page, const ProgramLocation& self,
                          const std::vector<std::string>& words) {
    const auto getenv = [](const char* name) { return std::getenv(name); };
    DriveTable drive_table = DriveTable::from_environment(getenv);
    drive_table.set_code_page(code_page);
    // The screen and the report show a drive that cannot be read as not ready, as MS-DOS
    // did; one line on standard error says which file it was and why.
    drive_table.on_not_ready(
        [](std::uint16_t disk_number, const std::string& name, const std::string& reason) {
            const std::string disk = "disk#" + std::to_string(disk_number) + ": ";
            tell_error(name.empty() ? disk + reason : disk + name + ": " + reason);
        });
    if (!self.dos_path.empty()) {
        drive_table.pin(host_root_letter, {self.folder_dos_components, self.folder_host_path});
        if (target_root(words, self.dos_path) == dir_of_path(self.dos_path))
            drive_table.measure_at(host_root_letter, self.folder_host_path);
    }
    return drive_table;
}

// The index is kept unless MORVILE_INDEX says "off".
bool index_wanted(const char* setting) {
    return setting == nullptr || std::string_view(setting) != "off";
}

// `report` and `index` are null where the run failed before they were bound.
int end_with_failure(Failure failure, TerminalScreen& screen, HostReportFile* report,
                     HostIndexFile* index, BreakWatch& breaks, TerminalModes& modes) {
    // A hang-up closes the terminal before its signal arrives, so a screen that fails may be
    // the first sign of it: the run then ends as the signal ends it.
    constexpr int hang_up_wait_ms = 100;
    const int wait_ms = failure.place == place::screen_write ? hang_up_wait_ms : 0;
    // An interrupt that stopped a wait for the screen is still waiting, and tells whether the
    // terminal has echoed it.
    if (breaks.take(wait_ms))
        failure = {code::ctrl_break, place::ctrl_break};
    // Every line written before the failure goes to the file; the program does not close it.
    if (report != nullptr)
        report->flush_quietly();
    if (index != nullptr)
        index->flush_quietly();
    // The key would have thrown away what was typed ahead, had the terminal not been kept
    // from throwing away its output.
    if (failure.code == code::ctrl_break && breaks.typed_at_terminal())
        modes.drop_typed_input_at_end();
    try {
        if (failure.code == code::ctrl_break) {
            // The terminal's echo of the key is the key's mark: after Ctrl-\ typed at a
            // prompt it is "^\", and a "^C" beside it would read as a second key.
            if (!breaks.terminal_echoed())
                screen.write("^C");
            screen.line_end();
        }
        screen.set_colour(colour::light_grey);
        screen.write(failure_text(failure));
        screen.line_end();
    } catch (const Failure&) {
        // The screen itself has gone; the exit code still tells.
    }
    return failure.code;
}

int run(int argc, char** argv) {
    // First of all, before the interrupt watch or anything else takes a descriptor number.
    hold_standard_descriptors();
    // The disks' code page, before anything is shown or written.
    const std::optional<CodePage> code_page = CodePage::of_setting(std::getenv("MORVILE_CODEPAGE"));
    if (!code_page) {
        tell_error(unsupported_code_page_text(std::getenv("MORVILE_CODEPAGE")));
        return bad_setting_exit;
    }
    BreakWatch breaks;
    TerminalModes modes(screen_fd, keyboard_fd);
    TerminalScreen screen(
        screen_fd, screen_takes_colour(screen_fd, std::getenv("TERM"), std::getenv("NO_COLOR")),
        breaks.fd(), *code_page);
    const auto getenv = [](const char* name) { return std::getenv(name); };
    const std::vector<std::string> words = command_words(argc, argv);
    // Made inside the run's failure path, so that a failure while the drives are set up (an
    // archive's unpacking) ends the run as any other does; each lives to the end of the run.
    std::optional<HostDriveBay> drives;
    std::optional<HostReportFile> report;
    std::optional<HostIndexFile> index;
    std::optional<StdinLines> lines;
    std::optional<LineKeyboard> keyboard;
    int exit_code = 0;
    try {
        try {
            const ProgramLocation self = locate_program(*code_page);
            drives.emplace(drive_table_of(*code_page, self, words), [&] { breaks.check(); });
            const ReportPlace report_place{
                report_folder_from_environment(getenv),
                [&](char letter) { return drives->table().host_folder_drive(letter); }, *code_page};
            report.emplace(report_place);
            report->on_open_failure(
                [folder = report_place.folder](const std::string& path, const Failure& failure) {
                    tell_report_failure(path, failure, folder);
                });
            index.emplace(report_place, code_page->number(),
                          [](const std::string& line) { tell_error(line); });
            lines.emplace(keyboard_fd, breaks, &modes);
            keyboard.emplace(*lines, [&] {
                report->flush();
                screen.flush();
            });
            Console console{screen, *keyboard, *report, *drives,
                            index_wanted(std::getenv("MORVILE_INDEX")) ? &*index : nullptr};
            exit_code = run_program(console, words, self.dos_path);
            screen.flush();
        } catch (const Failure&) {
            throw;
        } catch (const std::bad_alloc&) {
            fail(code::no_storage, place::storage);
        } catch (const std::exception& error) {
            // A fault of the program or of the host's library is the run's failure, and told.
            tell_error(error.what());
            fail(code::general_failure, place::program);
        } catch (...) {
            fail(code::general_failure, place::program);
        }
    } catch (const Failure& failure) {
        exit_code = end_with_failure(failure, screen, report ? &*report : nullptr,
                                     index ? &*index : nullptr, breaks, modes);
    }
    screen.finish();
    modes.restore();
    return exit_code;
}

} // namespace
} // namespace morvile

int main(int argc, char** argv) {
    return morvile::run(argc, argv);
}
