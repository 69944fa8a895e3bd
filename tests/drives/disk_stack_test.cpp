// The stack of disks behind a letter: the changer's list as typed, and the disk each scan finds.
#include "drives/disk_stack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvile {
namespace {

// The path each of the first four scans finds; "-" for no disk at all.
std::vector<std::string> scans(const DiskStack& stack) {
    std::vector<std::string> out;
    for (std::size_t scan = 0; scan < 4; ++scan) {
        const DiskSource* disk = stack.disk(scan);
        out.push_back(disk == nullptr ? "-" : disk->host_path);
    }
    return out;
}

TEST(DiskStack, EachScanFindsItsDisk) {
    struct Case {
        const char* paths;
        std::vector<std::string> found;
        bool single;
    };
    const Case cases[] = {
        {"/a.img", {"/a.img", "/a.img", "/a.img", "/a.img"}, true},
        {"/a.img:/b.img", {"/a.img", "/b.img", "-", "-"}, false},
        {"/a::/c", {"/a", "", "/c", "-"}, false},
        {":", {"", "", "-", "-"}, false},
        {"", {"", "", "", ""}, true},
    };
    for (const Case& c : cases) {
        const auto stack = DiskStack::from_paths(c.paths);
        EXPECT_EQ(scans(stack), c.found) << c.paths;
        EXPECT_EQ(stack.single() != nullptr, c.single) << c.paths;
    }
    EXPECT_EQ(scans(DiskStack()), (std::vector<std::string>{"-", "-", "-", "-"}));
}

TEST(DiskStack, DisksJoinAStackInTheirOrder) {
    DiskStack stack;
    stack.push_back({"/one"});
    EXPECT_EQ(scans(stack), (std::vector<std::string>{"/one", "/one", "/one", "/one"}));
    stack.push_back({"/two"});
    stack.push_back({"/three"});
    EXPECT_EQ(scans(stack), (std::vector<std::string>{"/one", "/two", "/three", "-"}));
}

} // namespace
} // namespace morvile
