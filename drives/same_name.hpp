// The file a cue sheet or a playlist names, found as Windows finds it: in any case.
#pragma once

#include <string>

namespace morvile {

// The path of the file `name` (as a cue sheet or playlist writes it: relative to the folder of
// `list_path`, or absolute) names. When no entry of that exact name exists, the one entry of
// the same name in another case (ASCII letters folded) takes its place, if there is exactly
// one: a cue sheet written on Windows names GAME.BIN for game.bin. Otherwise the path as
// named, which then does not open.
std::string named_file(const std::string& list_path, const std::string& name);

} // namespace morvile
