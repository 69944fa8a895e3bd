// Host times as the index writes them.
#pragma once

#include "dos/timestamp.hpp"

#include <cstdint>
#include <ctime>

namespace morvile {

// Seconds since the epoch as a UTC date and time; none for a time out of the years 0 to 9999.
inline Timestamp utc_timestamp(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (::gmtime_r(&time, &parts) == nullptr)
        return {};
    const long year = parts.tm_year + 1900L;
    if (year < 0 || year > 9999)
        return {};
    Timestamp stamp;
    stamp.year = static_cast<std::uint16_t>(year);
    stamp.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
    stamp.day = static_cast<std::uint8_t>(parts.tm_mday);
    stamp.hour = static_cast<std::uint8_t>(parts.tm_hour);
    stamp.minute = static_cast<std::uint8_t>(parts.tm_min);
    // A leap second reads as the one before it, which every reader takes.
    stamp.second = static_cast<std::uint8_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    stamp.zone = Timestamp::Zone::utc;
    return stamp;
}

} // namespace morvile
