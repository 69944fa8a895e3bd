// Host times as UTC dates: the calendar's edges, leap days and the years out of range.
#include "dos/index_format.hpp"
#include "host/utc_time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvile::testing {
namespace {

TEST(UtcTime, SecondsAreTheirCalendarDate) {
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},
        {4107542400, "2100-03-01T00:00:00Z"},
        {1798761599, "2026-12-31T23:59:59Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, ""},
        {-62167219201, ""},
    };
    for (const auto& [seconds, text] : cases) {
        std::string out;
        append_index_time(out, utc_timestamp(seconds));
        EXPECT_EQ(out, text) << seconds;
    }
}

} // namespace
} // namespace morvile::testing
