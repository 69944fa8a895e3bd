// The cache key of a DOS path.
#include "dos/directory_cache.hpp"

#include "dos/short_name.hpp"

#include <algorithm>

namespace morvile {
namespace {

template <typename Component> std::optional<std::string> key_of(std::span<const Component> path) {
    std::size_t length = 0;
    for (const std::string_view component : path) {
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        length += component.size() + 1;
    }
    // Sized once and filled in place: a key is made for every search of a scan.
    std::string key(length, '\\');
    auto at = key.begin();
    for (const std::string_view component : path) {
        at = std::transform(component.begin(), component.end(), at, ascii_upper);
        ++at;
    }
    return key;
}

} // namespace

std::optional<std::string> directory_key(std::span<const std::string_view> path) {
    return key_of(path);
}

std::optional<std::string> directory_key(std::span<const std::string> path) {
    return key_of(path);
}

} // namespace morvile
