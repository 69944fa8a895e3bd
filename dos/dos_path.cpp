// Parsing of DOS paths.
#include "dos/dos_path.hpp"

#include <algorithm>

namespace morvile {

std::optional<DosPath> parse_dos_path(std::string_view path) {
    if (path.size() < 2 || path[1] != ':')
        return std::nullopt;
    const auto drive = drive_index(path[0]);
    if (!drive)
        return std::nullopt;
    std::string_view rest = path.substr(2);
    if (!rest.empty() && rest.front() == '\\')
        rest.remove_prefix(1);
    DosPath parsed{*drive, {}, {}};
    // Every search parses its path: the components take room once.
    parsed.directories.reserve(
        static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\\')));
    while (true) {
        const auto slash = rest.find('\\');
        if (slash == std::string_view::npos)
            break;
        if (slash == 0)
            return std::nullopt;
        parsed.directories.push_back(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
    }
    parsed.name = rest;
    return parsed;
}

} // namespace morvile
