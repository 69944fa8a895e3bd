// Code page 437 as the screen shows it, for the fuzzers of the search.
#pragma once

#include "find/screen_text.hpp"
#include "terminal/screen_glyphs.hpp"

#include <string>
#include <string_view>

inline const morvile::ScreenText& screen_text() {
    static const morvile::ScreenGlyphs glyphs;
    static const morvile::ScreenText text(
        [](std::string& out, std::string_view bytes) { glyphs.append_as_utf8(out, bytes); });
    return text;
}
