// The root and branch listing rules.
#include "tree/listing.hpp"

#include "dos/dos_disks.hpp"
#include "tests/support/fakes.hpp"

#include <gtest/gtest.h>

namespace morvile::testing {
namespace {

std::vector<std::string> names(const Listing& listing) {
    std::vector<std::string> out;
    for (const auto& entry : listing)
        out.emplace_back(entry.name.view());
    return out;
}

struct Drive {
    std::shared_ptr<MemoryVolume> volume = std::make_shared<MemoryVolume>();
    MemoryDriveBay bay{volume};
    std::unique_ptr<Disks> disks = bay.open_disks(1);
};

TEST(Listing, BranchRuleGivesFilesThenExactDirectoriesInSearchOrder) {
    Drive drive;
    drive.volume->dir("", {subdir("SUB")})
        .dir("SUB", {subdir("Z"), file("B.TXT", 1), subdir("A"),
                     subdir("RO", attribute::directory | attribute::read_only),
                     file("A.TXT", 1, attribute::read_only | attribute::archive), subdir("M")});
    EXPECT_EQ(names(list_branch(*drive.disks, "A:\\SUB\\")),
              (std::vector<std::string>{"B.TXT", "A.TXT", "Z", "A", "M"}));
}

TEST(Listing, RootRuleMixesKindsAndSkipsDotEntries) {
    Drive drive;
    drive.volume->dir("SUB", {file("B.TXT", 1), subdir("D"), file("A.TXT", 1)});
    EXPECT_EQ(names(list_root(*drive.disks, "A:\\SUB\\")),
              (std::vector<std::string>{"B.TXT", "D", "A.TXT"}));
}

TEST(Listing, SearchThatFailsGivesNothing) {
    Drive drive;
    EXPECT_EQ(list_root(*drive.disks, "A:\\").count(), 0u);
    EXPECT_EQ(list_branch(*drive.disks, "A:\\NOWHERE\\").count(), 0u);
    EXPECT_EQ(list_root(*drive.disks, "Q:\\").count(), 0u);
    drive.volume->dir("EMPTY", {});
    EXPECT_EQ(list_branch(*drive.disks, "A:\\EMPTY\\").count(), 0u);
}

} // namespace
} // namespace morvile::testing
