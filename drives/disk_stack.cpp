// A letter's stack of disks: the changer's list, and the disk each scan finds.
#include "drives/disk_stack.hpp"

namespace morvile {
namespace {

constexpr char changer_separator = ':';

} // namespace

DiskStack DiskStack::from_paths(std::string_view host_paths) {
    DiskStack stack;
    while (true) {
        const auto colon = host_paths.find(changer_separator);
        stack.push_back({std::string(host_paths.substr(0, colon))});
        if (colon == std::string_view::npos)
            return stack;
        host_paths.remove_prefix(colon + 1);
    }
}

const DiskSource* DiskStack::disk(std::size_t scan) const {
    if (disks_.size() == 1)
        return &disks_.front();
    return scan < disks_.size() ? &disks_[scan] : nullptr;
}

} // namespace morvile
