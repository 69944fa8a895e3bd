// The services of a run, and the run after the console has started.
#pragma once

#include "dos/drive_bay.hpp"
#include "dos/index_file.hpp"
#include "dos/keyboard.hpp"
#include "dos/report_file.hpp"
#include "dos/report_layout.hpp"
#include "dos/screen.hpp"

#include <span>
#include <string>
#include <string_view>

namespace morvile {

// The services a run takes from the platform.
struct Console {
    Screen& screen;
    Keyboard& keyboard;
    ReportFile& report;
    DriveBay& drives;
    // The index beside the report; none where the run keeps no index.
    IndexFile* index = nullptr;
};

using report_layout::report_name;

// The whole run after the console has started: the command line, then the banner, the report
// menu and the disk loop. Returns the exit code of a normal end; a failure leaves as `Failure`.
int run_program(Console& console, std::span<const std::string> words,
                std::string_view program_path);

// The banner, menu and disk loop for a fixed target.
int run_catalogue(Console& console, std::string_view target, std::string_view program_path);

} // namespace morvile
