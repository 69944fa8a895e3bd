// The files a cue sheet or a playlist names, found as Windows finds them: in any case.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

// The names in a host folder, or none where it cannot be read.
std::optional<std::vector<std::string>> folder_names(const std::string& folder);

// The files one list (a playlist, a cue sheet) names. A name is relative to the folder of the
// list's path, or absolute. When no entry of that exact name exists, the one entry of the same
// name in another case (ASCII letters folded) takes its place, if there is exactly one: a cue
// sheet written on Windows names GAME.BIN for game.bin. Otherwise the path as named, which then
// does not open. Each folder's names are read at most once, so a list of many entries costs
// one read of their folder, not one for each.
class NamedFiles {
public:
    using ListFolder = std::function<std::optional<std::vector<std::string>>(const std::string&)>;

    explicit NamedFiles(std::string list_path, ListFolder list = folder_names);

    std::string path_of(std::string_view name);

private:
    // A folder's names by their folded form; an empty string for a form several names share.
    using Folded = std::map<std::string, std::string, std::less<>>;

    const Folded& folded_names(const std::string& folder);

    std::string list_folder_;
    ListFolder list_;
    std::map<std::string, Folded, std::less<>> folders_;
};

// Whether `path` ends in `suffix` (lower case) in any case of its ASCII letters, with more
// before it: ".cue" names GAME.CUE and game.cue, not ".cue" alone.
bool has_suffix_in_any_case(std::string_view path, std::string_view suffix);

// The path one name of the list at `list_path` names, as `NamedFiles` finds it.
std::string named_file(const std::string& list_path, const std::string& name);

} // namespace morvile
