// Code page 437 text shown as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvile {

// The Unicode character that the PC text screen shows for a code page 437 byte. Control bytes
// get their glyphs too, so no name on a disk can send an escape sequence to the terminal.
char32_t cp437_to_unicode(unsigned char byte);

// Appends the UTF-8 form of code page 437 text.
void append_cp437_as_utf8(std::string& out, std::string_view cp437);

} // namespace morvile
