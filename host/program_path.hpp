// Where the running program lies, as DOS and host paths.
#pragma once

#include "dos/code_page.hpp"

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
// Names are made in the disks' code page, as every host name is.
ProgramLocation locate_program(const CodePage& code_page = CodePage());

// The same for a given absolute host path.
ProgramLocation locate_host_file(const std::string& host_path,
                                 const CodePage& code_page = CodePage());

} // namespace morvile
