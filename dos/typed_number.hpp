// The typed-number rule.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvile {

// Parses one number as typed: an optional sign, then decimal digits up to 2^31 - 1, or "$" and
// hexadecimal digits that fit in 32 bits. Only the first 32 characters count. Anything else
// ends the run with the bad-number code.
std::int32_t parse_typed_number(std::string_view word);

} // namespace morvile
