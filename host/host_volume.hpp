// Host folders as drives, and DOS names of host paths.
#pragma once

#include "dos/code_page.hpp"
#include "dos/volume.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

// A folder whose DOS path keeps naming the same host folder for the whole run. Aliases depend
// on the neighbours of each folder on the way, and a neighbour that comes or goes while the
// program runs would move the alias of the program's own folder to another one: the report
// would go there, and "." would scan it.
struct PinnedFolder {
    std::vector<std::string> dos_components; // below the drive's root
    std::string host_path;
};

// A host directory tree seen as an MS-DOS drive: every entry by its DOS name in the code page,
// its attribute byte made from its type, its name and the user's right to write it. Its
// figures are those of the file system that holds `figures_folder`, by default the root's.
// With more than one of `threads`, the subdirectories the scan will walk next are read ahead
// on that many threads (see `ReadAhead`); what each directory gives is the same.
std::unique_ptr<Volume> open_host_volume(const std::string& root,
                                         const std::optional<PinnedFolder>& pin = {},
                                         const std::optional<std::string>& figures_folder = {},
                                         const CodePage& code_page = CodePage(),
                                         std::size_t threads = 1);

// The host path of a DOS path below `root` ("HOME\ANN\my-disks.txt" as components). The
// directories must exist; the last component is the entry of that DOS name where one exists,
// else the name as spelled. nullopt when a directory on the way is missing or unreadable.
std::optional<std::string> host_path_for(const std::string& root,
                                         const std::optional<PinnedFolder>& pin,
                                         std::span<const std::string_view> components,
                                         const CodePage& code_page = CodePage());

// The DOS names of the components of an absolute host path, each as its own directory shows it
// ("/home/ann/My Tools/morvile" gives HOME, ANN, MYTOOL~1, MORVILE).
std::vector<std::string> dos_names_of_host_path(const std::string& host_path,
                                                const CodePage& code_page = CodePage());

} // namespace morvile
