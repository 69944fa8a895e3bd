// Where the report lies: the host path that the report's DOS path names.
#pragma once

#include "host/host_volume.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvile {

// A drive letter that holds one host folder: its root and the folder kept in place on it.
struct HostFolderDrive {
    std::string root;
    std::optional<PinnedFolder> pin;
};

// What places the report: the folder that holds it where the user named one
// (MORVILE_REPORT_DIR: the program's own folder may be one its user cannot write), and the host
// path behind a drive letter, so that a full DOS path can be followed down to its folder.
struct ReportPlace {
    std::optional<std::string> folder;
    // The letter's one host path and pin; nullopt for no path or a stack of disks.
    std::function<std::optional<HostFolderDrive>(char letter)> drive;
    // The disks' code page, in which the folders' names are made on the way down.
    CodePage code_page;
};

// The report folder the environment names (MORVILE_REPORT_DIR), where it is set and not empty.
// `getenv` is passed in so that tests can give it without touching the environment.
std::optional<std::string>
report_folder_from_environment(const std::function<const char*(const char*)>& getenv);

// The host path of the report bound to `dos_path`: the entry of its DOS name where one exists,
// else the name as the program spells it. In the report folder where one is set; else
// `dos_path` is a full DOS path on a host drive, and a path without a drive letter (the
// program's own path was not to be had) names no folder the program knows: 3, as for a missing
// path. A drive that is not ready gives 152, a disk image 150 (the program never writes one), a
// missing folder 3; each at `place`.
std::string report_host_path(const ReportPlace& place_rule, std::string_view dos_path,
                             std::string_view place);

} // namespace morvile
