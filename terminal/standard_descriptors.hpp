// The standard descriptors 0, 1 and 2 kept taken for the whole run.
#pragma once

namespace morvile {

// Which of the standard descriptors the program was started without.
struct StandardDescriptors {
    bool input_closed = false;
    bool output_closed = false;
    bool error_closed = false;
};

// Puts /dev/null on each of 0, 1 and 2 that is closed, so that no descriptor the program opens
// later takes one of those numbers and is then read as the keyboard or written as the screen.
// Must run before anything opens a descriptor. A closed standard input then reads as the end
// of input; a closed standard output stays unwritable (every write fails as on the closed
// descriptor); a closed standard error takes writes and drops them.
StandardDescriptors hold_standard_descriptors() noexcept;

} // namespace morvile
