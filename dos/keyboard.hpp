// The keyboard's number read.
#pragma once

#include <cstdint>

namespace morvile {

// A failure ends the run with the bad-number code.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual std::int32_t read_number() = 0;
};

} // namespace morvile
