#pragma once

#include "volume.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvile {

// A host directory tree seen as an MS-DOS drive: every entry by its DOS name, its attribute
// byte made from its type, its name and the user's right to write it.
std::unique_ptr<Volume> open_host_volume(const std::string& root);

// The host path of a DOS path below `root` ("HOME\ANN\my-disks.txt" as components). The
// directories must exist; the last component is the entry of that DOS name where one exists,
// else the name as spelled. nullopt when a directory on the way is missing or unreadable.
std::optional<std::string> host_path_for(const std::string& root,
                                         std::span<const std::string_view> components);

// The DOS names of the components of an absolute host path, each as its own directory shows it
// ("/home/ann/My Tools/morvile" gives HOME, ANN, MYTOOL~1, MORVILE).
std::vector<std::string> dos_names_of_host_path(const std::string& host_path);

} // namespace morvile
