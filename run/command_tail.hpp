// The command tail as MS-DOS hands it to a program.
#pragma once

#include <string>
#include <vector>

namespace morvile {

// The arguments joined and split the way MS-DOS splits a command tail: words are runs of
// characters above the blank, so `morvile "C D"` has the two words C and D.
std::vector<std::string> command_words(int argc, const char* const* argv);

} // namespace morvile
