// A build without zlib: packed clusters cannot be expanded, and the readers say so.
#include "media/inflate.hpp"

namespace morvile {

bool can_inflate() {
    return false;
}

bool inflate_into(std::span<const std::uint8_t>, std::span<std::uint8_t>, Packing) {
    return false;
}

} // namespace morvile
