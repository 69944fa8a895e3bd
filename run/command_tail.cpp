// The command tail split into words.
#include "run/command_tail.hpp"

#include <string_view>

namespace morvile {

std::vector<std::string> command_words(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        std::size_t start = 0;
        while (start < argument.size()) {
            while (start < argument.size() && static_cast<unsigned char>(argument[start]) <= ' ')
                ++start;
            std::size_t end = start;
            while (end < argument.size() && static_cast<unsigned char>(argument[end]) > ' ')
                ++end;
            if (end > start)
                words.emplace_back(argument.substr(start, end - start));
            start = end;
        }
    }
    return words;
}

} // namespace morvile
