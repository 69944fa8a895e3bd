// The failure text.
#include "dos/failure.hpp"

namespace morvile {

std::string failure_text(const Failure& failure) {
    std::string text = "Runtime error ";
    text += static_cast<char>('0' + failure.code / 100);
    text += static_cast<char>('0' + failure.code / 10 % 10);
    text += static_cast<char>('0' + failure.code % 10);
    text += " at ";
    text += failure.place;
    text += '.';
    return text;
}

} // namespace morvile
