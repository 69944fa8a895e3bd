// The walk guard's record of the directories walked in a scan.
#include "dos/directory_walk.hpp"

#include <functional>
#include <tuple>

namespace morvile {
namespace {

std::uint32_t path_hash(std::string_view key) {
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
    // 0 marks a directory above the root.
    return hash == 0 ? 1 : hash;
}

template <typename A, typename B> bool before(const A& a, const B& b) {
    return std::tie(a.space, a.first) < std::tie(b.space, b.first);
}

// Written with differences, so a range that ends at the top of its space does not wrap.
template <typename A, typename B> bool overlap(const A& a, const B& b) {
    if (a.space != b.space)
        return false;
    return a.first <= b.first ? b.first - a.first < a.length : a.first - b.first < b.length;
}

} // namespace

WalkedDirectories::Walked* WalkedDirectories::overlapping(const DirectoryId& id) {
    // The records never overlap one another, so in sorted order only the last that begins at
    // or before `id` and the first after it can overlap it.
    auto after =
        std::upper_bound(sorted_.begin(), sorted_.end(), id,
                         [](const DirectoryId& a, const Walked& b) { return before(a, b); });
    if (after != sorted_.end() && overlap(*after, id))
        return &*after;
    if (after != sorted_.begin() && overlap(*(after - 1), id))
        return &*(after - 1);
    for (Walked& walked : tail_) {
        if (overlap(walked, id))
            return &walked;
    }
    return nullptr;
}

void WalkedDirectories::add(const Walked& walked) {
    tail_.push_back(walked);
    if (tail_.size() < tail_capacity)
        return;
    const auto order = [](const Walked& a, const Walked& b) { return before(a, b); };
    std::sort(tail_.begin(), tail_.end(), order);
    const auto middle = static_cast<std::ptrdiff_t>(sorted_.size());
    sorted_.insert(sorted_.end(), tail_.begin(), tail_.end());
    std::inplace_merge(sorted_.begin(), sorted_.begin() + middle, sorted_.end(), order);
    tail_.clear();
}

bool WalkedDirectories::admit(const DirectoryId& id, std::string_view key, bool by_host_path) {
    const std::uint32_t path = path_hash(key);
    if (Walked* met = overlapping(id)) {
        const bool same = met->first == id.first && met->length == id.length;
        // A folder reached by its host path is no loop, though it may lie above another one
        // reached that way.
        if (same && by_host_path && met->path == 0)
            met->path = path;
        return same && met->path == path;
    }
    add({id.space, id.first, id.length, path});
    return true;
}

void WalkedDirectories::hold_above(const DirectoryId& id) {
    if (overlapping(id) == nullptr)
        add({id.space, id.first, id.length, 0});
}

std::optional<std::size_t> find_entry(const DirectoryEntries& entries, std::string_view name) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const DirEntry& entry) {
        return !entry.name.is_dot_or_dot_dot() && same_dos_name(entry.name.view(), name);
    });
    if (found == entries.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - entries.begin());
}

} // namespace morvile
