// Host times as the index writes them.
#pragma once

#include "dos/timestamp.hpp"

#include <cstdint>

namespace morvile {

// Seconds since the epoch as a UTC date and time (leap seconds are not counted by the host);
// none for a time out of the years 0 to 9999. Worked out by the civil calendar's arithmetic,
// as every entry of a host drive is stamped and the C library's conversion takes locks and
// tables for what a few divisions give.
inline Timestamp utc_timestamp(std::int64_t seconds) {
    constexpr std::int64_t day_seconds = 86400;
    constexpr std::int64_t era_days = 146097; // 400 years
    // The years 0 to 9999.
    constexpr std::int64_t earliest = -62167219200;
    constexpr std::int64_t latest = 253402300799;
    if (seconds < earliest || seconds > latest)
        return {};
    std::int64_t days = seconds / day_seconds;
    std::int64_t rest = seconds % day_seconds;
    if (rest < 0) {
        rest += day_seconds;
        --days;
    }
    // Days from 0000-03-01, in eras of 400 years, so that a leap day ends its year.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - era_days + 1) / era_days;
    const std::int64_t day_of_era = days - era * era_days;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const std::int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    Timestamp stamp;
    stamp.year = static_cast<std::uint16_t>(year);
    stamp.month = static_cast<std::uint8_t>(month);
    stamp.day = static_cast<std::uint8_t>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    stamp.hour = static_cast<std::uint8_t>(rest / 3600);
    stamp.minute = static_cast<std::uint8_t>(rest / 60 % 60);
    stamp.second = static_cast<std::uint8_t>(rest % 60);
    stamp.zone = Timestamp::Zone::utc;
    return stamp;
}

} // namespace morvile
