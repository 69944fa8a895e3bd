// The directories a volume keeps at hand while a scan walks it.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace morvile {

// The cache key of a DOS path below a drive's root: its components upper-cased, each ended by a
// backslash ("" for the root, "DOS\\LEVEL2\\" below it). nullopt for a path that can name
// nothing: an empty, "." or ".." component.
std::optional<std::string> directory_key(std::span<const std::string_view> path);
std::optional<std::string> directory_key(std::span<const std::string> path);

// The directories of the current path of a scan, most recently used first. A scan walks the tree
// in pre-order: once it reads a directory, only that directory and its ancestors can be asked for
// again, so the others are let go and a scan holds one path from the root, whatever the size of
// the tree. `Directory` is the volume's own record of a directory as read.
template <typename Directory> class DirectoryCache {
public:
    // A bound for a caller that does not walk in pre-order or goes deeper than a scan does.
    static constexpr std::size_t capacity = 8;

    std::shared_ptr<Directory> find(std::string_view key) {
        for (auto slot = slots_.begin(); slot != slots_.end(); ++slot) {
            if (slot->first == key) {
                slots_.splice(slots_.begin(), slots_, slot);
                return slots_.front().second;
            }
        }
        return nullptr;
    }

    // The directory under `key`, leaving the order as it is.
    std::shared_ptr<Directory> peek(std::string_view key) const {
        for (const auto& slot : slots_)
            if (slot.first == key)
                return slot.second;
        return nullptr;
    }

    // Keeps `directory` under `key` and lets go of every directory that is not on its path.
    void remember(std::string key, std::shared_ptr<Directory> directory) {
        slots_.remove_if(
            [&](const auto& slot) { return !std::string_view(key).starts_with(slot.first); });
        slots_.emplace_front(std::move(key), std::move(directory));
        if (slots_.size() > capacity)
            slots_.pop_back();
    }

private:
    std::list<std::pair<std::string, std::shared_ptr<Directory>>> slots_;
};

} // namespace morvile
