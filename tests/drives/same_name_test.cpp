// The files a list names, found in any case, each folder's names read once for the whole list.
#include "drives/same_name.hpp"

#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace morvile {
namespace {

using testing::ScratchDir;
using testing::write_filled;

TEST(SameName, NamesAreFoundInAnyCaseWhereOneEntryHasTheName) {
    const ScratchDir dir;
    const auto file = [&](const std::string& name) { return dir.file(name); };
    write_filled(file("game.img"), 1);
    write_filled(file("Two.img"), 1);
    write_filled(file("TWO.IMG"), 1);
    write_filled(file("sub/Deep.img"), 1);
    NamedFiles named(file("list.m3u"));
    struct Case {
        std::string name, path;
    };
    const Case cases[] = {
        {"game.img", file("game.img")},
        {"GAME.IMG", file("game.img")},
        {"Game.Img", file("game.img")},
        // Two entries of the name in other cases: neither is taken, nor is the exact one missed.
        {"two.img", file("two.img")},
        {"TWO.IMG", file("TWO.IMG")},
        {"SUB/deep.IMG", file("SUB/deep.IMG")},
        {"sub/deep.IMG", file("sub/Deep.img")},
        {"missing.img", file("missing.img")},
        {file("GAME.img"), file("game.img")},
        // Only ASCII letters fold.
        {"gäme.img", file("gäme.img")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(named.path_of(c.name), c.path) << c.name;
    EXPECT_EQ(named_file(file("list.m3u"), "GAME.IMG"), file("game.img"));
}

TEST(SameName, AFolderIsReadOnceForAllTheNamesInIt) {
    const ScratchDir dir;
    constexpr int files = 300;
    testing::make_files(dir.path(), files, "disk", ".img");
    std::map<std::string, int> reads;
    NamedFiles named(dir.file("list.m3u"), [&](const std::string& folder) {
        ++reads[folder];
        return folder_names(folder);
    });
    // Every name in another case, and as many missing, each asked for twice.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < files; ++i) {
            const std::string number = std::to_string(100000 + i).substr(1);
            EXPECT_EQ(named.path_of("DISK" + number + ".IMG"), dir.file("disk" + number + ".img"));
            EXPECT_EQ(named.path_of("gone" + number), dir.file("gone" + number));
        }
    }
    EXPECT_EQ(reads, (std::map<std::string, int>{{dir.path().string() + "/", 1}}));
}

} // namespace
} // namespace morvile
