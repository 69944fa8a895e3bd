#include "tests/support/disk_volume.hpp"

#include "drives/disk_image.hpp"

namespace morvile::testing {

std::unique_ptr<Volume> volume_at_host_path(const std::string& host_path,
                                            const CodePage& code_page) {
    auto opened = volume_of_disk_source({host_path}, code_page);
    return opened ? std::move(*opened) : nullptr;
}

} // namespace morvile::testing
