#include "console/fat_volume.hpp"

#include <gtest/gtest.h>

namespace morvile {
namespace {

TEST(FatVolume, MissingImageIsNotReady) { EXPECT_EQ(open_fat_volume("/nonexistent/disk.img"), nullptr); }

} // namespace
} // namespace morvile
