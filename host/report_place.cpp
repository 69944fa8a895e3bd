// The report's placing rule: from its DOS path, or the report folder, to a host path.
#include "host/report_place.hpp"

#include "dos/dos_path.hpp"
#include "dos/failure.hpp"

#include <sys/stat.h>

#include <vector>

namespace morvile {
namespace {

// The report's file name: what follows the last backslash, or the drive's colon.
std::string_view file_name_of(std::string_view dos_path) {
    const auto backslash = dos_path.rfind('\\');
    if (backslash != std::string_view::npos)
        return dos_path.substr(backslash + 1);
    if (dos_path.size() >= 2 && dos_path[1] == ':')
        return dos_path.substr(2);
    return dos_path;
}

std::string path_in_report_folder(const std::string& folder, std::string_view dos_path,
                                  std::string_view place, const CodePage& code_page) {
    const std::string_view name = file_name_of(dos_path);
    struct stat st {};
    if (name.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        fail(code::path_not_found, place);
    const std::string_view components[] = {name};
    if (auto path = host_path_for(folder, std::nullopt, components, code_page))
        return *path;
    // A folder that may be written but not read shows no entry to match: the name as spelled.
    std::string path = folder;
    if (!path.ends_with('/'))
        path += '/';
    path += name;
    return path;
}

} // namespace

std::optional<std::string>
report_folder_from_environment(const std::function<const char*(const char*)>& getenv) {
    const char* folder = getenv("MORVILE_REPORT_DIR");
    if (folder == nullptr || *folder == '\0')
        return std::nullopt;
    return std::string(folder);
}

std::string report_host_path(const ReportPlace& place_rule, std::string_view dos_path,
                             std::string_view place) {
    if (place_rule.folder)
        return path_in_report_folder(*place_rule.folder, dos_path, place, place_rule.code_page);
    const auto parsed = parse_dos_path(dos_path);
    if (!parsed || parsed->name.empty())
        fail(code::path_not_found, place);
    const char letter = static_cast<char>('A' + parsed->drive);
    const auto drive = place_rule.drive ? place_rule.drive(letter) : std::nullopt;
    struct stat st {};
    if (!drive || ::stat(drive->root.c_str(), &st) != 0)
        fail(code::not_ready, place);
    if (!S_ISDIR(st.st_mode))
        fail(code::write_protected, place);
    std::vector<std::string_view> components = parsed->directories;
    components.push_back(parsed->name);
    const auto path = host_path_for(drive->root, drive->pin, components, place_rule.code_page);
    if (!path)
        fail(code::path_not_found, place);
    return *path;
}

} // namespace morvile
