// A modification or catalogue time as a disk or the host gives it, with what is known of its zone.
#pragma once

#include <cstdint>

namespace morvile {

// The fields of a date and time as they were recorded, never converted: a FAT disk keeps local
// time with no zone, a CD its recording time with its offset from UTC, the host UTC.
struct Timestamp {
    enum class Zone : std::uint8_t {
        none,   // no time is known
        local,  // local time of an unknown zone (FAT)
        offset, // local time `offset_quarters` quarter hours east of UTC (ISO 9660)
        utc,
    };

    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::int8_t offset_quarters = 0;
    Zone zone = Zone::none;

    // A real date and time of the years 0 to 9999 (and, with an offset, one of -48 to +52
    // quarter hours, as ISO 9660 allows); anything else, a zeroed FAT date for one, is no time.
    constexpr bool known() const {
        if (zone == Zone::none || year > 9999 || month < 1 || month > 12 || day < 1 ||
            day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 59)
            return false;
        return zone != Zone::offset || (offset_quarters >= -48 && offset_quarters <= 52);
    }

    static constexpr std::uint8_t days_in_month(unsigned year, unsigned month) {
        constexpr std::uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month == 2 && leap ? 29 : days[month - 1];
    }

    friend constexpr bool operator==(const Timestamp&, const Timestamp&) = default;
};

// A FAT directory entry's date and time words, as stored: two-second steps, years from 1980.
constexpr Timestamp fat_timestamp(std::uint16_t date, std::uint16_t time) {
    Timestamp stamp;
    stamp.year = static_cast<std::uint16_t>(1980 + (date >> 9));
    stamp.month = static_cast<std::uint8_t>((date >> 5) & 0x0F);
    stamp.day = static_cast<std::uint8_t>(date & 0x1F);
    stamp.hour = static_cast<std::uint8_t>(time >> 11);
    stamp.minute = static_cast<std::uint8_t>((time >> 5) & 0x3F);
    stamp.second = static_cast<std::uint8_t>((time & 0x1F) * 2);
    stamp.zone = Timestamp::Zone::local;
    return stamp.known() ? stamp : Timestamp{};
}

} // namespace morvile
