// The names a cue sheet's FILE is looked for under: as written, and as Windows reads it.
#include "media/cue_sheet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvile {
namespace {

TEST(CueFileNames, WindowsNamesArePathsOrTheirLastName) {
    struct Case {
        const char* written;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"GAME.BIN", {"GAME.BIN"}},
        {"bin/game.bin", {"bin/game.bin"}},
        {"/srv/rips/game.bin", {"/srv/rips/game.bin"}},
        {"BIN\\GAME.BIN", {"BIN\\GAME.BIN", "BIN/GAME.BIN"}},
        {"..\\RIPS\\GAME.BIN", {"..\\RIPS\\GAME.BIN", "../RIPS/GAME.BIN"}},
        {"D:\\RIPS\\GAME.BIN", {"D:\\RIPS\\GAME.BIN", "GAME.BIN"}},
        {"d:\\GAME.BIN", {"d:\\GAME.BIN", "GAME.BIN"}},
        {"\\RIPS\\GAME.BIN", {"\\RIPS\\GAME.BIN", "GAME.BIN"}},
        {"\\\\SERVER\\RIPS\\GAME.BIN", {"\\\\SERVER\\RIPS\\GAME.BIN", "GAME.BIN"}},
        {"D:\\RIPS\\", {"D:\\RIPS\\"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cue_file_names(c.written), c.names) << c.written;
}

} // namespace
} // namespace morvile
