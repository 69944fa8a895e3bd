// What a test expects of a run that fails: the failure line at the end of its screen, and the
// failure a call stops with.
#pragma once

#include "dos/failure.hpp"

#include <cstdint>
#include <optional>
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

// The failure `call` stops with; nothing when it returns.
template <typename Call> std::optional<Failure> failure_of(Call&& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Whether `call` stops with the failure of `code` at `place`: a call that returns, or fails
// otherwise, does not. For EXPECT_TRUE, so a table can add its case to the message.
template <typename Call>
::testing::AssertionResult expect_failure(Call&& call, std::uint8_t code, std::string_view place) {
    const std::string expected = failure_text(Failure{code, place});
    const std::optional<Failure> failure = failure_of(std::forward<Call>(call));
    if (!failure)
        return ::testing::AssertionFailure()
               << "the call returned; expected \"" << expected << "\"";
    if (failure->code != code || failure->place != place)
        return ::testing::AssertionFailure()
               << "\"" << failure_text(*failure) << "\" instead of \"" << expected << "\"";
    return ::testing::AssertionSuccess();
}

} // namespace morvile::testing
