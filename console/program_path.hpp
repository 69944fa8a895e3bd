#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvile {

// The running program's own path as a DOS path on Z: ("Z:\USR\BIN\MORVILE"), each host
// component by its DOS name; empty where the host does not tell.
std::string program_path();

// The same for a given absolute host path.
std::string dos_path_of_host_path(const std::string& host_path);

// The command tail split the way MS-DOS splits it: words are runs of characters above the
// blank, so `morvile "C D"` has the two words C and D.
std::vector<std::string> command_words(int argc, const char* const* argv);

} // namespace morvile
