// The text-screen service and the PC colours.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvile {

// PC text colours by number.
namespace colour {
inline constexpr std::uint8_t light_grey = 7;
inline constexpr std::uint8_t light_blue = 9;
inline constexpr std::uint8_t light_green = 10;
inline constexpr std::uint8_t light_magenta = 13;
} // namespace colour

// The text screen. Text is in the disks' code page; a failed write ends the run.
class Screen {
public:
    virtual ~Screen() = default;
    virtual void clear() = 0;
    // Sets the foreground of later text and of the keyboard's echo.
    virtual void set_colour(std::uint8_t pc_colour) = 0;
    virtual void write(std::string_view cp437) = 0;
    virtual void line_end() = 0;
};

} // namespace morvile
