// A playlist's text read into its entries: line ends, blank and "#" lines, the byte-order mark.
#include "drives/playlist.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvile {
namespace {

TEST(Playlist, EntriesAreTheLinesThatNameSomething) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> entries;
    };
    const Case cases[] = {
        {"", {}},
        {"a.img", {"a.img"}},
        {"a.img\nb.img\n", {"a.img", "b.img"}},
        {"a.img\r\nb.img\r\n", {"a.img", "b.img"}},
        {"\r\n\n#EXTM3U\n# a comment\r\nsub/c d.img\n\n", {"sub/c d.img"}},
        // The mark only at the very start, and only once.
        {"\xEF\xBB\xBF#EXTM3U\r\na.img", {"a.img"}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "a.img",
         {"\xEF\xBB\xBF"
          "a.img"}},
        {"a.img\n\xEF\xBB\xBF"
         "b.img",
         {"a.img", "\xEF\xBB\xBF"
                   "b.img"}},
        // One CR before the LF is the line end's; others belong to the name, as do blanks.
        {"a.img\r\r\n \n\t#x\n", {"a.img\r", " ", "\t#x"}},
        {"\r", {}},
        {"#", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(playlist_entries(c.text), c.entries)
            << ::testing::PrintToString(std::string(c.text));
}

} // namespace
} // namespace morvile
