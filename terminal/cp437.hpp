// Code page 437 text shown as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace morvile {

// Appends the UTF-8 form of code page 437 text: each byte as the character the PC text screen
// shows for it. Control bytes get their glyphs too, so no name on a disk can send an escape
// sequence to the terminal.
void append_cp437_as_utf8(std::string& out, std::string_view cp437);

} // namespace morvile
