// Finding a named file in any case, as cue sheets and playlists made on Windows expect.
#include "drives/same_name.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace morvile {
namespace {

char fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_in_any_case(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return i == a.size() && b[i] == '\0';
}

} // namespace

std::string named_file(const std::string& list_path, const std::string& name) {
    std::string path = name;
    if (!path.starts_with('/')) {
        const auto slash = list_path.rfind('/');
        if (slash != std::string::npos)
            path.insert(0, list_path.substr(0, slash + 1));
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return path;
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return path;
    std::string found;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (same_in_any_case(leaf, entry->d_name)) {
            found = entry->d_name;
            ++matches;
        }
    }
    if (matches != 1)
        return path;
    return slash == std::string::npos ? found : folder + found;
}

} // namespace morvile
