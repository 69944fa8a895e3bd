// The command line on arbitrary bytes: the split into words matches the command tail that
// MS-DOS would hand over, and the target root is "a:\", the letter with ":\", the program's
// folder, or nothing (the usage text), as the first word decides.

#include "fuzz_check.hpp"
#include "run/command_tail.hpp"
#include "run/target_root.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The input is NUL-separated: the program's DOS path, then the arguments.
constexpr std::size_t most_arguments = 256;

bool is_separator(unsigned char c) {
    return c <= ' ';
}

// The command tail as MS-DOS builds it: the arguments joined by blanks, split at every byte
// up to the blank. Written apart from the program's own split, on purpose.
std::vector<std::string> tail_words(const std::vector<std::string>& arguments) {
    std::string tail;
    for (const auto& argument : arguments) {
        tail += argument;
        tail += ' ';
    }
    std::vector<std::string> words;
    std::string word;
    for (const char c : tail) {
        if (!is_separator(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// The folder part of a path, found from the front: everything up to the last backslash.
std::string folder_of(std::string_view path) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\')
            end = i + 1;
    }
    return std::string(path.substr(0, end));
}

void check_dir_of_path(std::string_view path) {
    const std::string dir = morvile::dir_of_path(path);
    FUZZ_CHECK(dir == folder_of(path), "the folder is not the path up to its last backslash");
    FUZZ_CHECK(path.starts_with(dir), "the folder is not the head of its path");
    FUZZ_CHECK(dir.empty() || dir.back() == '\\', "a folder that does not end in a backslash");
    FUZZ_CHECK(path.substr(dir.size()).find('\\') == std::string_view::npos,
               "a backslash after the folder");
    FUZZ_CHECK(morvile::dir_of_path(dir) == dir, "the folder of a folder is another");
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t end = input.find('\0', start);
        pieces.emplace_back(input.substr(start, end - start));
        if (end == std::string_view::npos || pieces.size() > most_arguments)
            break;
        start = end + 1;
    }
    const std::string program_path = pieces.front();
    const std::vector<std::string> arguments(pieces.begin() + 1, pieces.end());

    std::vector<const char*> argv{"morvile"};
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    const auto words = morvile::command_words(static_cast<int>(argv.size()), argv.data());

    for (const auto& word : words) {
        FUZZ_CHECK(!word.empty(), "an empty word");
        for (const char c : word)
            FUZZ_CHECK(!is_separator(static_cast<unsigned char>(c)), "a separator in a word");
    }
    FUZZ_CHECK(words == tail_words(arguments), "the words are not those of the command tail");

    check_dir_of_path(program_path);
    for (const auto& argument : arguments)
        check_dir_of_path(argument);

    const auto root = morvile::target_root(words, program_path);
    if (words.empty()) {
        FUZZ_CHECK(root && *root == "a:\\", "no argument does not give \"a:\\\"");
        return 0;
    }
    const std::string& first = words.front();
    if (first.size() == 1 && is_letter(first.front())) {
        FUZZ_CHECK(root && *root == first + ":\\", "a letter does not give its drive's root");
    } else if (first == ".") {
        FUZZ_CHECK(root && *root == folder_of(program_path), "\".\" is not the program's folder");
    } else {
        FUZZ_CHECK(!root, "a first word other than a letter or \".\" was accepted");
    }
    // Only the first word counts: the others change nothing.
    const std::vector<std::string> first_only(words.begin(), words.begin() + 1);
    FUZZ_CHECK(morvile::target_root(first_only, program_path) == root,
               "a word after the first changed the target");
    return 0;
}
