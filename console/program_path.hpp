#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvile {

// Where the running program lies: its path as a DOS path on Z: ("Z:\USR\BIN\MORVILE"),
// each host component by its DOS name, and its folder as the host knows it. Empty where the
// host does not tell.
struct ProgramLocation {
    std::string dos_path;
    std::vector<std::string> folder_dos_components; // "USR", "BIN"
    std::string folder_host_path;                   // "/usr/bin"
};
ProgramLocation locate_program();

// The same for a given absolute host path.
ProgramLocation locate_host_file(const std::string& host_path);

// The command tail split the way MS-DOS splits it: words are runs of characters above the
// blank, so `morvile "C D"` has the two words C and D.
std::vector<std::string> command_words(int argc, const char* const* argv);

} // namespace morvile
