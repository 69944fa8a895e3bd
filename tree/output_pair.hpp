// The screen and the report written as a pair.
#pragma once

#include "dos/report_file.hpp"
#include "dos/screen.hpp"

#include <string_view>

namespace morvile {

// The screen and the report. Every line goes to the screen whole, line end included, before
// the report gets its copy.
struct OutputPair {
    Screen& screen;
    ReportFile& report;

    void line(std::string_view text) {
        screen.write(text);
        screen.line_end();
        report.write_line(text);
    }

    // Directory lines are light green on the screen; the colour goes back to normal before the
    // report copy, so normal is current whenever a level begins.
    void directory_line(std::string_view text) {
        screen.set_colour(colour::light_green);
        screen.write(text);
        screen.line_end();
        screen.set_colour(colour::light_grey);
        report.write_line(text);
    }
};

} // namespace morvile
