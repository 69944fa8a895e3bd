// The target root, the program's folder and the usage text.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvile {

inline constexpr std::array<std::string_view, 2> usage_text = {
    "usage: morvile.exe - for scaning drive A",
    "       morvile.exe [A..Z]- for scaning drive A..Z, but without simbol \":\""};

// The leading part of a path up to and including its last backslash; empty without one.
std::string dir_of_path(std::string_view path);

// The directory every scan of the run starts from: "a:\" without an argument, the letter as
// typed plus ":\", or the program's own directory for ".". nullopt when the first word is
// anything else, and the usage text is due.
std::optional<std::string> target_root(std::span<const std::string> words,
                                       std::string_view program_path);

} // namespace morvile
