// Shell commands for fixtures: the one quoter and the runners.
#pragma once

#include <string>
#include <string_view>

namespace morvile::testing {

// `text` as one shell word, whatever bytes it holds: single quotes, each ' inside closed,
// escaped and reopened.
std::string shell_quoted(std::string_view text);

// Runs a shell command (for fixtures: mtools, mkfs.fat); fails the test when it fails.
void shell(const std::string& command);

// Runs a shell command with the mtools geometry checks off and times in UTC; its output, errors
// included. A command that fails adds a failure to the test.
std::string shell_output(const std::string& command);

} // namespace morvile::testing
