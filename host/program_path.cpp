// The running program's path as a Z: path.
#include "host/program_path.hpp"

#include "host/host_volume.hpp"

#include <unistd.h>

#include <climits>

namespace morvile {

ProgramLocation locate_host_file(const std::string& host_path, const CodePage& code_page) {
    ProgramLocation location;
    location.dos_path = "Z:\\";
    const auto names = dos_names_of_host_path(host_path, code_page);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            location.dos_path += '\\';
        location.dos_path += names[i];
    }
    if (!names.empty())
        location.folder_dos_components.assign(names.begin(), names.end() - 1);
    const auto slash = host_path.rfind('/');
    location.folder_host_path = slash == 0 ? "/" : host_path.substr(0, slash);
    return location;
}

ProgramLocation locate_program(const CodePage& code_page) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    return locate_host_file(buffer, code_page);
}

} // namespace morvile
