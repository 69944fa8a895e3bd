// What a test expects of a run that fails: the failure line at the end of its screen.
#include "tests/support/failure_text.hpp"

#include "dos/failure.hpp"

namespace morvile::testing {

std::string failure_line(std::uint8_t code, std::string_view place) {
    return failure_text(Failure{code, place}) + "\n";
}

::testing::AssertionResult ends_with_failure(std::string_view screen, std::uint8_t code,
                                             std::string_view place) {
    const std::string expected = failure_line(code, place);
    if (screen.ends_with(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen does not end with \"" << expected << "\":\n"
                                         << screen;
}

::testing::AssertionResult is_failure_line(std::string_view text, std::uint8_t code) {
    // The place stands between " at " and the full stop that ends the line.
    const std::string empty_place = failure_line(code, "");
    const std::string_view lead = std::string_view(empty_place).substr(0, empty_place.size() - 2);
    const std::string_view tail = ".\n";
    if (text.starts_with(lead) && text.ends_with(tail) && text.size() > lead.size() + tail.size()) {
        const auto place = text.substr(lead.size(), text.size() - lead.size() - tail.size());
        if (place.find_first_of(".\n") == std::string_view::npos)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not one line \"" << lead << "PLACE.\": " << text;
}

} // namespace morvile::testing
