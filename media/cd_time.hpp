// The numbers of CD descriptor texts: decimal counts and "mm:ss:ff" times in frames (sectors),
// as cue sheets and cdrdao toc files write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvile {

namespace cd_time {
constexpr std::uint64_t frames_per_second = 75;
constexpr std::uint64_t seconds_per_minute = 60;
// MSF minutes of a CD fit in two digits; three allow any disc ever made with room to spare.
constexpr std::size_t max_minute_digits = 3;
} // namespace cd_time

// The value of 1 to `max_digits` decimal digits; nullopt for anything else.
inline std::optional<std::uint64_t> decimal_number(std::string_view digits,
                                                   std::size_t max_digits) {
    if (digits.empty() || digits.size() > max_digits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// "mm:ss:ff" in frames; nullopt for a malformed time or one whose seconds or frames overflow.
inline std::optional<std::uint64_t> msf_frames(std::string_view msf) {
    using namespace cd_time;
    const auto first = msf.find(':');
    const auto second = first == std::string_view::npos ? first : msf.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto minutes = decimal_number(msf.substr(0, first), max_minute_digits);
    const auto seconds = decimal_number(msf.substr(first + 1, second - first - 1), 2);
    const auto frames = decimal_number(msf.substr(second + 1), 2);
    if (!minutes || !seconds || !frames || *seconds >= seconds_per_minute ||
        *frames >= frames_per_second)
        return std::nullopt;
    return (*minutes * seconds_per_minute + *seconds) * frames_per_second + *frames;
}

} // namespace morvile
