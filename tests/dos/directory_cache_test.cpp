// The directory cache the volumes share: its keys and what a pre-order walk keeps.
#include "dos/directory_cache.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {
namespace {

std::optional<std::string> key(std::vector<std::string_view> path) {
    return directory_key(std::span<const std::string_view>(path));
}

TEST(DirectoryKey, UpperCasesEachComponentAndEndsItWithABackslash) {
    EXPECT_EQ(key({}), "");
    EXPECT_EQ(key({"Dos", "level2"}), "DOS\\LEVEL2\\");
    // Code page 437 letters keep their case, as MS-DOS keeps it.
    EXPECT_EQ(key({"\x82t\xe9"}), "\x82T\xe9\\");
    const std::vector<std::string> owned = {"usr", "bin"};
    EXPECT_EQ(directory_key(std::span<const std::string>(owned)), "USR\\BIN\\");
}

TEST(DirectoryKey, APathThatCanNameNothingHasNone) {
    for (const auto& path : std::vector<std::vector<std::string_view>>{
             {"."}, {".."}, {"DOS", ".."}, {""}, {"DOS", ""}}) {
        EXPECT_FALSE(key(path).has_value()) << path.size();
    }
}

TEST(DirectoryCache, APreOrderWalkKeepsOnlyThePathFromTheRoot) {
    DirectoryCache<int> cache;
    const auto keep = [&](const std::string& k, int v) {
        cache.remember(k, std::make_shared<int>(v));
    };
    keep("", 0);
    keep("A\\", 1);
    keep("A\\B\\", 2);
    ASSERT_NE(cache.find("A\\B\\"), nullptr);
    EXPECT_EQ(*cache.find("A\\"), 1);
    // A sibling lets its earlier brother and his subtree go, and keeps the ancestors.
    keep("A\\C\\", 3);
    EXPECT_EQ(cache.find("A\\B\\"), nullptr);
    EXPECT_EQ(*cache.find("A\\C\\"), 3);
    EXPECT_EQ(*cache.find(""), 0);
    // A name that merely begins like an ancestor's is no ancestor.
    keep("AB\\", 4);
    EXPECT_EQ(cache.find("A\\"), nullptr);
    EXPECT_EQ(cache.find("A\\C\\"), nullptr);
    EXPECT_EQ(*cache.find("AB\\"), 4);
}

TEST(DirectoryCache, ADeepPathKeepsItsNearestAncestorsWithinTheBound) {
    DirectoryCache<int> cache;
    std::string path;
    constexpr int depth = 20;
    for (int level = 0; level < depth; ++level) {
        cache.remember(path, std::make_shared<int>(level));
        path += "D\\";
    }
    std::vector<int> kept;
    path.clear();
    for (int level = 0; level < depth; ++level, path += "D\\") {
        if (const auto hit = cache.find(path))
            kept.push_back(*hit);
    }
    std::vector<int> nearest;
    for (int level = depth - static_cast<int>(DirectoryCache<int>::capacity); level < depth;
         ++level)
        nearest.push_back(level);
    EXPECT_EQ(kept, nearest);
}

} // namespace
} // namespace morvile
