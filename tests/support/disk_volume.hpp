// The volume on a disk file as a drive opens it, for tests that read a fixture's tree.
#pragma once

#include "dos/code_page.hpp"
#include "dos/volume.hpp"

#include <memory>
#include <string>

namespace morvile::testing {

// The volume on the file or device at `host_path`, as a drive naming it opens it
// (`volume_of_disk_source`); nullptr where that drive is not ready.
std::unique_ptr<Volume> volume_at_host_path(const std::string& host_path,
                                            const CodePage& code_page = CodePage());

} // namespace morvile::testing
