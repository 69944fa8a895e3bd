// Parsing of DOS paths.
#include "dos/dos_path.hpp"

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
