// Knowing compressed files and archives by their first bytes, with or without libarchive.
#include "drives/archive.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace morvile {
namespace {

constexpr std::size_t tar_magic_at = 257;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

} // namespace

Container container_of(const ImageView& file) {
    ReadBuffer buffer;
    const auto head = file.read(0, container_signature_bytes, buffer);
    using namespace std::string_view_literals;
    for (const auto magic : {"\x1F\x8B"sv,
                             "\xFD"
                             "7zXZ\0"sv,
                             "BZh"sv, "\x28\xB5\x2F\xFD"sv})
        if (starts_with(head, magic))
            return Container::compressed;
    for (const auto magic : {"PK\x03\x04"sv, "PK\x05\x06"sv, "7z\xBC\xAF\x27\x1C"sv})
        if (starts_with(head, magic))
            return Container::archive;
    if (starts_with(head, "ustar", tar_magic_at))
        return Container::archive;
    return Container::none;
}

} // namespace morvile
