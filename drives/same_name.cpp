// Finding named files in any case, as cue sheets and playlists made on Windows expect.
#include "drives/same_name.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace morvile {
namespace {

std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

bool has_suffix_in_any_case(std::string_view path, std::string_view suffix) {
    return path.size() > suffix.size() &&
           folded(path.substr(path.size() - suffix.size())) == folded(suffix);
}

std::optional<std::vector<std::string>> folder_names(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get()))
        names.emplace_back(entry->d_name);
    return names;
}

NamedFiles::NamedFiles(std::string list_path, ListFolder list) : list_(std::move(list)) {
    const auto slash = list_path.rfind('/');
    if (slash != std::string::npos)
        list_folder_ = list_path.substr(0, slash + 1);
}

const NamedFiles::Folded& NamedFiles::folded_names(const std::string& folder) {
    if (const auto known = folders_.find(folder); known != folders_.end())
        return known->second;
    Folded names;
    if (const auto listed = list_(folder)) {
        for (const std::string& name : *listed) {
            const auto [at, fresh] = names.try_emplace(folded(name), name);
            if (!fresh)
                at->second.clear();
        }
    }
    return folders_.emplace(folder, std::move(names)).first->second;
}

std::string NamedFiles::path_of(std::string_view name) {
    std::string path(name);
    if (!path.starts_with('/'))
        path.insert(0, list_folder_);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return path;
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string_view leaf = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    const Folded& names = folded_names(folder);
    const auto match = names.find(folded(leaf));
    if (match == names.end() || match->second.empty())
        return path;
    return slash == std::string::npos ? match->second : folder + match->second;
}

std::string named_file(const std::string& list_path, const std::string& name) {
    return NamedFiles(list_path).path_of(name);
}

} // namespace morvile
