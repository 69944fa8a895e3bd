// The matching rules of find first / find next: search attributes and 8.3 patterns.
#pragma once

#include "dos/directory_search.hpp"

#include <cstdint>
#include <string_view>

namespace morvile {

// Inline: every entry of every search is asked.
inline bool search_admits(std::uint8_t entry_attribute, std::uint8_t search_attribute) {
    constexpr std::uint8_t excluding_bits =
        attribute::hidden | attribute::system | attribute::directory;
    if (entry_attribute & attribute::volume_label)
        return false;
    return (entry_attribute & excluding_bits & ~search_attribute) == 0;
}
// Parses the last component of a search path ("*.*", "FOO?.B*") into its 11-byte form.
FcbPattern make_fcb_pattern(std::string_view name_pattern);
bool fcb_matches(const FcbPattern& pattern, std::string_view name);
// All '?' ("*.*", the pattern of every tree search): every name matches, "." and ".." too.
bool takes_every_name(const FcbPattern& pattern);

} // namespace morvile
