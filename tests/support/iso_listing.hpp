// What isoinfo reads from a disc made by genisoimage, as a tree of DOS names.
#pragma once

#include "tests/support/expected_text.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace morvile::testing {

// A name MS-DOS could hold as it is (upper case, 8.3, its character set).
bool is_short_name(const std::string& name);

// The tree `isoinfo -l` reads from the disc's primary volume descriptor: hidden and associated
// records left out, the version and a trailing "." taken off, a name that is no 8.3 name looked
// up in `aliases` (the test's own account of the aliases it expects).
ListedTree isoinfo_tree(const std::filesystem::path& iso,
                        const std::map<std::string, std::string>& aliases);

// The disc's size as isoinfo gives it: its volume size in logical blocks.
std::int64_t isoinfo_size(const std::filesystem::path& iso);

} // namespace morvile::testing
