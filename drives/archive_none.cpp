// Unpacking in a build without libarchive: every compressed file and archive is refused.
#include "drives/archive.hpp"

namespace morvile {

const char* const cannot_unpack_reason =
    "compressed files and archives are not read: the program was built without libarchive";

bool can_unpack() {
    return false;
}

Decoded<std::vector<std::string>> list_files(const ImageView&) {
    return Decoded<std::vector<std::string>>::failure(cannot_unpack_reason);
}

std::shared_ptr<UnpackMemory> memory_of_one_file() {
    return std::make_shared<UnpackMemory>(max_unpacked_in_memory);
}

Decoded<ImageView> unpack_file(const ImageView&, std::size_t, bool, std::shared_ptr<UnpackMemory>) {
    return Decoded<ImageView>::failure(cannot_unpack_reason);
}

std::size_t unpack_each(const ImageView&, const std::shared_ptr<UnpackMemory>&,
                        const TakeUnpacked&) {
    return 0;
}

} // namespace morvile
