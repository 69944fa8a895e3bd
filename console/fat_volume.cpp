/*
 * Yields a null volume for any path it is given.
 */
#include "fat_volume.hpp"

namespace morvile {

std::unique_ptr<Volume> open_fat_volume(const std::string&) { return nullptr; }

} // namespace morvile
