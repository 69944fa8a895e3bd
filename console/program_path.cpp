/*
 * Finds the running program's own path and restates it as a DOS path on Z:, and splits the command
 * line into words. The path is read from the /proc link and then converted name by name.
 */
#include "program_path.hpp"

#include "host_volume.hpp"

#include <unistd.h>

#include <climits>

namespace morvile {

std::string dos_path_of_host_path(const std::string& host_path) {
    // The prefix already ends in a backslash, so one is added just between names: HOME and ANN
    // give "Z:\HOME\ANN", and no names leave "Z:\".
    std::string path = "Z:\\";
    bool first = true;
    for (const auto& name : dos_names_of_host_path(host_path)) {
        if (!first)
            path += '\\';
        path += name;
        first = false;
    }
    return path;
}

std::string program_path() {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no terminator and cuts long paths silently, so a result that fills the buffer
    // is treated as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    return dos_path_of_host_path(buffer);
}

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
            // Trailing blanks or an all-blank argument leave end equal to start, and no empty word
            // is added.
            if (end > start)
                words.emplace_back(argument.substr(start, end - start));
            start = end;
        }
    }
    return words;
}

} // namespace morvile
