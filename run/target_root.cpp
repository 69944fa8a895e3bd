// The command line's first word as the directory to scan.
#include "run/target_root.hpp"

namespace morvile {
namespace {

bool is_accepted_argument(std::string_view word) {
    if (word.size() != 1)
        return false;
    const char c = word.front();
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.';
}

} // namespace

std::string dir_of_path(std::string_view path) {
    const auto last = path.rfind('\\');
    if (last == std::string_view::npos)
        return {};
    return std::string(path.substr(0, last + 1));
}

std::optional<std::string> target_root(std::span<const std::string> words,
                                       std::string_view program_path) {
    const std::string argument = words.empty() ? "a" : words.front();
    if (!is_accepted_argument(argument))
        return std::nullopt;
    if (argument == ".")
        return dir_of_path(program_path);
    return argument + ":\\";
}

} // namespace morvile
