// What a test expects of a run that fails: the failure line at the end of its screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace morvile::testing {

// "Runtime error NNN at PLACE." and its line end, as the screen shows it; `place` from the
// table `place::` of dos/failure.hpp.
std::string failure_line(std::uint8_t code, std::string_view place);

// Whether `screen` ends with the failure line of `code` at `place`.
::testing::AssertionResult ends_with_failure(std::string_view screen, std::uint8_t code,
                                             std::string_view place);

// Whether `text` is exactly one failure line of `code`, at whatever place.
::testing::AssertionResult is_failure_line(std::string_view text, std::uint8_t code);

} // namespace morvile::testing
