// The matching rules of find first / find next: search attributes and 8.3 patterns.
#pragma once

#include "dos/directory_search.hpp"

#include <cstdint>
#include <string_view>

namespace morvile {

bool search_admits(std::uint8_t entry_attribute, std::uint8_t search_attribute);
// Parses the last component of a search path ("*.*", "FOO?.B*") into its 11-byte form.
FcbPattern make_fcb_pattern(std::string_view name_pattern);
bool fcb_matches(const FcbPattern& pattern, std::string_view name);

} // namespace morvile
