// The FAT reader over images made by mkfs.fat and mtools.
#include "tests/support/disk_volume.hpp"

#include "tests/support/fat_image.hpp"
#include "tests/support/files.hpp"
#include "tests/support/shell.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvile {
namespace {

namespace fs = std::filesystem;
using namespace morvile::testing;
using namespace morvile::testing::fat_image;

// Figures of the 1.44 MB floppy as mkfs.fat lays it out.
namespace floppy {
constexpr std::uint64_t fat_offset = 512;
constexpr std::uint64_t fat_bytes = 9 * 512;
constexpr std::uint64_t root_offset = 19 * 512;
constexpr std::uint64_t data_offset = 33 * 512;
constexpr std::uint64_t cluster_bytes = 512;
constexpr std::int64_t size = 2847 * 512;
} // namespace floppy

namespace bpb {
constexpr std::uint64_t bytes_per_sector = 11;
constexpr std::uint64_t sectors_per_cluster = 13;
constexpr std::uint64_t fat_count = 16;
constexpr std::uint64_t root_entries = 17;
constexpr std::uint64_t sectors_per_fat = 22;
constexpr std::uint64_t first_field = 11;
constexpr std::uint64_t end_of_dos4_fields = 36;
} // namespace bpb

constexpr std::int64_t mebibyte = 1024 * 1024;

// The first directory entry of an 11-byte name in the image file.
std::uint64_t entry_offset(const std::string& image, std::string_view fcb_name) {
    return morvile::testing::entry_offset(read_bytes(image), fcb_name);
}

// The FAT12 table of the floppy, its first copy only, as the reader looks at no other.
std::uint32_t fat12_get(const std::string& image, std::uint32_t cluster) {
    return fat12_entry(read_bytes(image), floppy::fat_offset, cluster);
}

void fat12_set(const std::string& image, std::uint32_t cluster, std::uint32_t value) {
    std::string bytes = read_bytes(image);
    set_fat12_entry(bytes, floppy::fat_offset, cluster, value);
    std::ofstream(image, std::ios::binary) << bytes;
}

std::vector<std::uint32_t> fat12_chain(const std::string& image, std::uint32_t first) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t c = first; c >= 2 && c < 0xFF0 && chain.size() < 4096;
         c = fat12_get(image, c))
        chain.push_back(c);
    return chain;
}

std::vector<std::string> names_of(const DirectoryEntries& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.emplace_back(entry.name.view());
    return names;
}

std::shared_ptr<const DirectoryEntries> listing(Volume& volume,
                                                std::initializer_list<std::string_view> path) {
    const std::vector<std::string_view> components(path);
    return volume.directory(components);
}

// Copies host files named `names` (made in `scratch`, each `size` bytes) into `dos_directory`
// with one mcopy.
void copy_files(const ScratchDir& scratch, const std::string& image,
                const std::vector<std::string>& names, const std::string& dos_directory,
                std::size_t size = 1) {
    std::string command =
        "cd " + shell_quoted(scratch.file("")) + " && mcopy -i " + shell_quoted(image);
    for (const auto& name : names) {
        write_filled(scratch.file(name), size);
        command += " " + shell_quoted(name);
    }
    shell_output(command + " " + shell_quoted(dos_directory));
}

// The first FAT of a FAT32 image made by mkfs.fat, to follow and bend its chains.
class Fat32Chains {
public:
    explicit Fat32Chains(std::string image) : image_(std::move(image)) {
        const auto boot = read_bytes_at(image_, 0, 512);
        fat_ = std::uint64_t{static_cast<std::uint32_t>(boot.at(14) | boot.at(15) << 8)} * 512;
    }
    std::uint64_t entry_offset(std::uint32_t cluster) const {
        return fat_ + std::uint64_t{cluster} * 4;
    }
    std::uint32_t entry(std::uint32_t cluster) const {
        const auto b = read_bytes_at(image_, entry_offset(cluster), 4);
        return (b.at(0) | b.at(1) << 8 | b.at(2) << 16 |
                static_cast<std::uint32_t>(b.at(3)) << 24) &
               0x0FFFFFFF;
    }

private:
    std::string image_;
    std::uint64_t fat_ = 0;
};

std::vector<std::string> numbered(std::string_view prefix, int first, int count) {
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%.*s%03d", static_cast<int>(prefix.size()), prefix.data(),
                      i);
        names.emplace_back(text);
    }
    return names;
}

TEST(FatVolume, HostsThatAreNoDiskAreNotReady) {
    ScratchDir scratch;
    write_filled(scratch.file("empty.img"), 0);
    write_filled(scratch.file("short.img"), 100);
    write_filled(scratch.file("zeros.img"), 1440 * 1024, '\0');
    ASSERT_EQ(::mkfifo(scratch.file("fifo").c_str(), 0600), 0);
    for (const auto* name : {"missing.img", "", "empty.img", "short.img", "zeros.img", "fifo"})
        EXPECT_EQ(testing::volume_at_host_path(scratch.file(name)), nullptr) << name;
}

TEST(FatVolume, FloppyGivesItsEntriesInDiskOrderAndItsFigures) {
    ScratchDir scratch;
    const auto image = scratch.file("a.img");
    shell_output("mkfs.fat -C " + shell_quoted(image) + " 1440");
    write_filled(scratch.file("CONFIG.SYS"), 98);
    write_filled(scratch.file("AUTOEXEC.BAT"), 512);
    shell_output("mcopy -i " + shell_quoted(image) + " " +
                 shell_quoted(scratch.file("CONFIG.SYS")) + " ::/");
    shell_output("mmd -i " + shell_quoted(image) + " ::/DOS");
    shell_output("mcopy -i " + shell_quoted(image) + " " +
                 shell_quoted(scratch.file("AUTOEXEC.BAT")) + " ::/");

    auto volume = testing::volume_at_host_path(image);
    ASSERT_NE(volume, nullptr);
    const auto root = listing(*volume, {});
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(names_of(*root), (std::vector<std::string>{"CONFIG.SYS", "DOS", "AUTOEXEC.BAT"}));
    EXPECT_EQ((*root)[0].attribute, attribute::archive);
    EXPECT_EQ((*root)[0].size, 98);
    EXPECT_EQ((*root)[1].attribute, attribute::directory);
    EXPECT_EQ((*root)[1].size, 0);
    EXPECT_EQ((*root)[2].size, 512);

    // 2847 clusters of 512 bytes; three taken.
    const DiskFigures figures = volume->figures();
    EXPECT_EQ(figures.size, 1457664);
    EXPECT_EQ(figures.free, 1456128);
    EXPECT_EQ(figures.free, mdir_listing(image, "::/").free);
    EXPECT_EQ(figures.size, fsck_figures(image).data_bytes);

    for (const auto* spelling : {"DOS", "dos", "Dos"}) {
        const auto dos = listing(*volume, {spelling});
        ASSERT_NE(dos, nullptr) << spelling;
        EXPECT_EQ(names_of(*dos), (std::vector<std::string>{".", ".."}));
        EXPECT_EQ(dos->front().attribute, attribute::directory);
    }
    const std::vector<std::vector<std::string_view>> no_directory{
        {"CONFIG.SYS"}, {"NOPE"},      {"."},           {".."},
        {"DOS", "."},   {"DOS", ".."}, {"DOS", "NOPE"}, {"DOS", "..", "DOS"}};
    for (const auto& path : no_directory)
        EXPECT_EQ(volume->directory(path), nullptr) << path.back();

    // Each opening reads the disk as it is then.
    write_filled(scratch.file("NEW.TXT"), 3);
    shell_output("mcopy -i " + shell_quoted(image) + " " + shell_quoted(scratch.file("NEW.TXT")) +
                 " ::/DOS/");
    auto reopened = testing::volume_at_host_path(image);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(names_of(*listing(*reopened, {"DOS"})),
              (std::vector<std::string>{".", "..", "NEW.TXT"}));
    EXPECT_EQ(reopened->figures().free, 1456128 - 512);
}

TEST(FatVolume, AttributesAreDeliveredAsStoredAndTheLabelIsNot) {
    ScratchDir scratch;
    const auto image = scratch.file("a.img");
    shell_output("mkfs.fat -n MYDISK -C " + shell_quoted(image) + " 1440");
    struct File {
        const char* name;
        const char* mattrib;
        std::uint8_t attribute;
    };
    const std::vector<File> files{
        {"H.TXT", "-a +h", attribute::hidden},
        {"S.SYS", "+s", attribute::system | attribute::archive},
        {"R.TXT", "+r", attribute::read_only | attribute::archive},
        {"A.TXT", "", attribute::archive},
        {"N.TXT", "-a", 0},
        {"HSR.SYS", "+h +s +r",
         attribute::hidden | attribute::system | attribute::read_only | attribute::archive},
    };
    for (const auto& file : files) {
        copy_files(scratch, image, {file.name}, "::/");
        if (*file.mattrib != '\0')
            shell_output("mattrib -i " + shell_quoted(image) + " " + file.mattrib + " ::/" +
                         file.name);
        if (&file == &files.front())
            copy_files(scratch, image, {"GONE.TXT", "Gone With Long Name.txt"}, "::/");
    }
    shell_output("mmd -i " + shell_quoted(image) + " ::/HIDDIR ::/ARCDIR");
    shell_output("mattrib -i " + shell_quoted(image) + " +h ::/HIDDIR");
    copy_files(scratch, image, {"IN1.TXT"}, "::/HIDDIR/");
    copy_files(scratch, image, {"IN2.TXT"}, "::/ARCDIR/");
    // No tool sets the archive bit on a directory; MS-DOS disks have them.
    patch_file(image, entry_offset(image, "ARCDIR     ") + entry_attribute,
               {attribute::directory | attribute::archive});
    // Deleted entries, long-name ones among them, stay in the directory marked 0xE5.
    shell_output("mdel -i " + shell_quoted(image) + " ::/GONE.TXT '::/Gone With Long Name.txt'");

    auto volume = testing::volume_at_host_path(image);
    ASSERT_NE(volume, nullptr);
    const auto root = listing(*volume, {});
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->size(), files.size() + 2);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ((*root)[i].name.view(), files[i].name);
        EXPECT_EQ((*root)[i].attribute, files[i].attribute) << files[i].name;
    }
    EXPECT_EQ((*root)[files.size()].name.view(), "HIDDIR");
    EXPECT_EQ((*root)[files.size()].attribute, attribute::directory | attribute::hidden);
    EXPECT_EQ((*root)[files.size() + 1].name.view(), "ARCDIR");
    EXPECT_EQ((*root)[files.size() + 1].attribute, attribute::directory | attribute::archive);
    EXPECT_EQ(names_of(*root), mdir_listing(image, "::/").names); // mdir shows no label either

    const auto hidden = listing(*volume, {"HIDDIR"});
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(names_of(*hidden), (std::vector<std::string>{".", "..", "IN1.TXT"}));
    const auto archived = listing(*volume, {"arcdir"});
    ASSERT_NE(archived, nullptr);
    EXPECT_EQ(names_of(*archived), (std::vector<std::string>{".", "..", "IN2.TXT"}));

    // A name that begins with byte 0xE5 is stored with 0x05 in its place.
    patch_file(image, entry_offset(image, "IN2     TXT"), {0x05});
    auto reopened = testing::volume_at_host_path(image);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(names_of(*listing(*reopened, {"ARCDIR"})),
              (std::vector<std::string>{".", "..", "\xE5N2.TXT"}));
}

TEST(FatVolume, LongNamesLeaveOnlyTheirShortAliases) {
    ScratchDir scratch;
    const auto image = scratch.file("a.img");
    shell_output("mkfs.fat -C " + shell_quoted(image) + " 1440");
    copy_files(scratch, image, {"Long File Name.txt", "another long name.text", "short.txt"},
               "::/");

    auto volume = testing::volume_at_host_path(image);
    ASSERT_NE(volume, nullptr);
    const auto root = listing(*volume, {});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(names_of(*root),
              (std::vector<std::string>{"LONGFI~1.TXT", "ANOTHE~1.TEX", "SHORT.TXT"}));
    EXPECT_EQ(names_of(*root), mdir_listing(image, "::/").names);
    for (const auto& entry : *root)
        EXPECT_EQ(entry.attribute, attribute::archive) << entry.name.view();
}

struct FatKind {
    const char* label;
    const char* mkfs_options;
    std::int64_t image_bytes;
    int entry_bits;
};

class FatKinds : public ::testing::TestWithParam<FatKind> {};

// A tree with a file spanning clusters, a subdirectory of several clusters and one below it:
// names, sizes and figures agree with mtools and fsck.fat.
TEST_P(FatKinds, ReadTheirTreeAndFigures) {
    const FatKind& kind = GetParam();
    ScratchDir scratch;
    const auto image = scratch.file("a.img");
    shell_output("truncate -s " + std::to_string(kind.image_bytes) + " " + shell_quoted(image) +
                 " && mkfs.fat " + kind.mkfs_options + " " + shell_quoted(image));
    ASSERT_EQ(fsck_figures(image).entry_bits, kind.entry_bits);
    copy_files(scratch, image, {"BIG.BIN"}, "::/", 100'000);
    shell_output("mmd -i " + shell_quoted(image) + " ::/SUB ::/SUB/DEEP");
    const auto sub_files = numbered("S", 0, 40);
    copy_files(scratch, image, sub_files, "::/SUB/", 700);
    copy_files(scratch, image, {"LAST.TXT"}, "::/SUB/DEEP/", 5);

    auto volume = testing::volume_at_host_path(image);
    ASSERT_NE(volume, nullptr);
    const auto root = listing(*volume, {});
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(names_of(*root), (std::vector<std::string>{"BIG.BIN", "SUB"}));
    EXPECT_EQ(root->front().size, 100'000);

    const auto sub = listing(*volume, {"SUB"});
    ASSERT_NE(sub, nullptr);
    std::vector<std::string> expected{".", "..", "DEEP"};
    expected.insert(expected.end(), sub_files.begin(), sub_files.end());
    EXPECT_EQ(names_of(*sub), expected);
    EXPECT_EQ(names_of(*sub), mdir_listing(image, "::/SUB").names);
    EXPECT_EQ(sub->back().size, 700);

    const auto deep = listing(*volume, {"sub", "deep"});
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(names_of(*deep), (std::vector<std::string>{".", "..", "LAST.TXT"}));
    EXPECT_EQ(deep->back().size, 5);

    const DiskFigures figures = volume->figures();
    EXPECT_EQ(figures.size, fsck_figures(image).data_bytes);
    EXPECT_EQ(figures.free, mdir_listing(image, "::/").free);
}

INSTANTIATE_TEST_SUITE_P(
    FatVolume, FatKinds,
    ::testing::Values(FatKind{"fat12_1440k", "-F 12", 1440 * 1024, 12},
                      FatKind{"fat16_32m", "-F 16", 32 * mebibyte, 16},
                      FatKind{"fat16_64m_2k_sectors", "-F 16 -S 2048", 64 * mebibyte, 16},
                      FatKind{"fat32_40m", "-F 32 -s 1", 40 * mebibyte, 32}),
    [](const ::testing::TestParamInfo<FatKind>& kind) { return std::string(kind.param.label); });

// mkfs.fat writes FAT32 below 65525 clusters if asked; Windows and Linux go by the BPB's form
// and read it as FAT32 (mtools does not, so the root entry is written here by hand).
TEST(FatVolume, Fat32BpbWithFewClustersIsReadAsFat32) {
    ScratchDir scratch;
    const auto image = scratch.file("a.img");
    shell_output("truncate -s 8M " + shell_quoted(image) + " && mkfs.fat -F 32 " +
                 shell_quoted(image));
    ASSERT_EQ(fsck_figures(image).entry_bits, 32);
    const auto boot = read_bytes_at(image, 0, 512);
    const std::uint64_t reserved = boot.at(14) | boot.at(15) << 8;
    const std::uint64_t fat_sectors =
        boot.at(36) | boot.at(37) << 8 | boot.at(38) << 16 | std::uint64_t{boot.at(39)} << 24;
    const std::uint64_t cluster_bytes = std::uint64_t{boot.at(13)} * 512;
    ASSERT_EQ((boot.at(44) | boot.at(45) << 8), 2); // the root is the first data cluster
    const std::uint64_t root = (reserved + boot.at(16) * fat_sectors) * 512;
    std::vector<std::uint8_t> entry(entry_bytes, 0);
    const std::string_view name = "HELLO   TXT";
    std::copy(name.begin(), name.end(), entry.begin());
    entry[entry_attribute] = attribute::archive;
    patch_file(image, root, entry);

    auto volume = testing::volume_at_host_path(image);
    ASSERT_NE(volume, nullptr);
    const auto root_entries = listing(*volume, {});
    ASSERT_NE(root_entries, nullptr);
    EXPECT_EQ(names_of(*root_entries), (std::vector<std::string>{"HELLO.TXT"}));
    const DiskFigures figures = volume->figures();
    EXPECT_EQ(figures.size, fsck_figures(image).data_bytes);
    EXPECT_EQ(figures.free, figures.size - static_cast<std::int64_t>(cluster_bytes));
}

TEST(FatVolume, DirectoryOfSixHundredFilesInDiskOrder) {
    ScratchDir scratch;
    const auto image = scratch.file("a.img");
    shell_output("truncate -s 40M " + shell_quoted(image) + " && mkfs.fat -F 32 -s 1 " +
                 shell_quoted(image));
    shell_output("mmd -i " + shell_quoted(image) + " ::/BIG");
    // Files taking clusters while the directory grows leave its chain in pieces.
    std::vector<std::string> expected{".", ".."};
    for (int part = 0; part < 3; ++part) {
        const auto files = numbered("F", part * 200, 200);
        copy_files(scratch, image, files, "::/BIG/");
        const std::string sub = "SUB" + std::to_string(part + 1);
        shell_output("mmd -i " + shell_quoted(image) + " ::/BIG/" + sub);
        expected.insert(expected.end(), files.begin(), files.end());
        expected.push_back(sub);
    }

    auto volume = testing::volume_at_host_path(image);
    ASSERT_NE(volume, nullptr);
    const auto big = listing(*volume, {"BIG"});
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size(), 605U);
    EXPECT_EQ(names_of(*big), expected);
    EXPECT_EQ(names_of(*big), mdir_listing(image, "::/BIG").names);
    EXPECT_EQ(listing(*volume, {"BIG"}), big); // the second search pass costs nothing
    const auto sub2 = listing(*volume, {"BIG", "SUB2"});
    ASSERT_NE(sub2, nullptr);
    EXPECT_EQ(names_of(*sub2), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(volume->figures().free, mdir_listing(image, "::/").free);
}

// The FAT is read in windows of 64 KiB (16,384 FAT32 entries), a few kept at a time: a directory
// made before a file of 9 MB and grown after it has its chain in two windows, and the free
// count, which reads every window, leaves the chains still readable after it.
TEST(FatVolume, ChainsAcrossTheFatsWindowsAreFollowed) {
    ScratchDir scratch;
    const auto image = scratch.file("a.img");
    shell_output("truncate -s 40M " + shell_quoted(image) + " && mkfs.fat -F 32 -s 1 " +
                 shell_quoted(image));
    shell_output("mmd -i " + shell_quoted(image) + " ::/FAR");
    copy_files(scratch, image, {"BIG.BIN"}, "::/", 9'000'000);
    const auto files = numbered("F", 0, 200);
    copy_files(scratch, image, files, "::/FAR/", 700);
    shell_output("mmd -i " + shell_quoted(image) + " ::/FAR/DEEP");
    copy_files(scratch, image, {"LAST.TXT"}, "::/FAR/DEEP/", 5);

    auto volume = testing::volume_at_host_path(image);
    ASSERT_NE(volume, nullptr);
    const DiskFigures figures = volume->figures();
    EXPECT_EQ(figures.free, mdir_listing(image, "::/").free);
    const auto far = listing(*volume, {"FAR"});
    ASSERT_NE(far, nullptr);
    std::vector<std::string> expected{".", ".."};
    expected.insert(expected.end(), files.begin(), files.end());
    expected.push_back("DEEP");
    EXPECT_EQ(names_of(*far), expected);
    EXPECT_EQ(names_of(*far), mdir_listing(image, "::/FAR").names);
    const auto deep = listing(*volume, {"FAR", "DEEP"});
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(names_of(*deep), (std::vector<std::string>{".", "..", "LAST.TXT"}));
    EXPECT_EQ(volume->figures().free, figures.free);
}

// A disk image with an MBR in its first sector and a FAT16 volume from sector 2048.
class FatPartitionedDisk : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string disk = shell_quoted(image);
        shell_output("truncate -s 40M " + disk + " && mkfs.fat -F 16 --offset " +
                     std::to_string(partition_first_sector) + " " + disk + " 32768");
        const std::string volume =
            shell_quoted(image + "@@" + std::to_string(partition_first_sector * 512));
        shell_output("mmd -i " + volume + " ::/DOS");
        copy_files(scratch, image + "@@" + std::to_string(partition_first_sector * 512),
                   {"COMMAND.COM"}, "::/", 1000);
        patch_file(image, mbr_signature, {0x55, 0xAA});
    }

    // Every slot of a 32768-sector partition.
    void write_table(const std::vector<MbrEntry>& partitions) {
        std::vector<MbrEntry> slots = partitions;
        for (auto& slot : slots)
            slot.sectors = 32768;
        patch_file(image, mbr_table, partition_table(slots));
    }

    ScratchDir scratch;
    std::string image = scratch.file("disk.img");
};

TEST_F(FatPartitionedDisk, FirstFatPartitionIsRead) {
    struct Case {
        const char* label;
        std::vector<MbrEntry> table;
        bool ready;
    };
    const std::vector<Case> cases{
        {"FAT16 active", {{0x80, 0x06, 2048}}, true},
        {"FAT16 < 32M", {{0x00, 0x04, 2048}}, true},
        {"FAT16 LBA", {{0x00, 0x0E, 2048}}, true},
        {"FAT32 LBA type", {{0x00, 0x0C, 2048}}, true},
        {"hidden FAT16", {{0x00, 0x16, 2048}}, true},
        {"after a Linux partition", {{0x00, 0x83, 1}, {0x80, 0x06, 2048}}, true},
        {"after an empty slot", {{0x00, 0x00, 0}, {0x00, 0x06, 2048}}, true},
        {"Linux partition only", {{0x00, 0x83, 2048}}, false},
        {"extended partition only", {{0x00, 0x05, 2048}}, false},
        {"FAT type pointing at no volume", {{0x00, 0x06, 100}}, false},
        {"no partitions", {}, false},
    };
    for (const auto& c : cases) {
        write_table({{}, {}, {}, {}});
        write_table(c.table);
        auto volume = testing::volume_at_host_path(image);
        ASSERT_EQ(volume != nullptr, c.ready) << c.label;
        if (!volume)
            continue;
        const auto root = listing(*volume, {});
        ASSERT_NE(root, nullptr) << c.label;
        EXPECT_EQ(names_of(*root), (std::vector<std::string>{"DOS", "COMMAND.COM"})) << c.label;
        EXPECT_EQ((*root)[1].size, 1000) << c.label;
        EXPECT_EQ(names_of(*listing(*volume, {"DOS"})), (std::vector<std::string>{".", ".."}));
        EXPECT_EQ(
            volume->figures().free,
            mdir_listing(image + "@@" + std::to_string(partition_first_sector * 512), "::/").free);
    }
}

// MS-DOS 1.x wrote no BPB; its floppies are known by the media byte that begins the FAT.
TEST(FatVolume, FloppyWithoutBpbIsKnownByItsMediaByte) {
    struct Case {
        int kilobytes;
        std::uint8_t media;
    };
    for (const Case c : {Case{160, 0xFE}, Case{180, 0xFC}, Case{320, 0xFF}, Case{360, 0xFD},
                         Case{720, 0xF9}, Case{1200, 0xF9}, Case{1440, 0xF0}}) {
        SCOPED_TRACE(c.kilobytes);
        ScratchDir scratch;
        const auto image = scratch.file("a.img");
        shell_output("mformat -C -f " + std::to_string(c.kilobytes) + " -i " + shell_quoted(image) +
                     " ::");
        ASSERT_EQ(read_bytes_at(image, floppy::fat_offset, 1).at(0), c.media);
        copy_files(scratch, image, {"README.TXT"}, "::/", 1500);
        shell_output("mmd -i " + shell_quoted(image) + " ::/SUB");
        copy_files(scratch, image, {"IN.TXT"}, "::/SUB/", 10);
        const auto free = mdir_listing(image, "::/").free;

        patch_file(image, bpb::first_field,
                   std::vector<std::uint8_t>(bpb::end_of_dos4_fields - bpb::first_field, 0));
        auto volume = testing::volume_at_host_path(image);
        ASSERT_NE(volume, nullptr);
        const auto root = listing(*volume, {});
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(names_of(*root), (std::vector<std::string>{"README.TXT", "SUB"}));
        EXPECT_EQ(root->front().size, 1500);
        const auto sub = listing(*volume, {"SUB"});
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(names_of(*sub), (std::vector<std::string>{".", "..", "IN.TXT"}));
        EXPECT_EQ(volume->figures().free, free);
    }
}

// A floppy whose root holds SUB and R000..R029, SUB holding S000..S039 over three clusters;
// each damage gives a drive that is not ready, or the entries before the damage.
TEST(FatVolume, DamagedImagesGiveWhatCanBeRead) {
    ScratchDir scratch;
    const auto base = scratch.file("base.img");
    shell_output("mkfs.fat -C " + shell_quoted(base) + " 1440");
    shell_output("mmd -i " + shell_quoted(base) + " ::/SUB");
    copy_files(scratch, base, numbered("R", 0, 30), "::/");
    copy_files(scratch, base, numbered("S", 0, 40), "::/SUB/");
    const std::uint64_t sub_entry = entry_offset(base, "SUB        ");
    ASSERT_EQ(sub_entry, floppy::root_offset);
    const auto sub_first = read_bytes_at(base, sub_entry + entry_cluster, 2);
    const auto chain = fat12_chain(base, sub_first.at(0) | sub_first.at(1) << 8);
    ASSERT_EQ(chain.size(), 3U);
    ASSERT_NE(chain[1], chain[0] + 1) << "the fixture wants SUB in pieces";
    const std::uint64_t sub_second_cluster =
        floppy::data_offset + (chain[1] - 2) * floppy::cluster_bytes;

    std::vector<std::string> whole_root{"SUB"};
    const auto root_files = numbered("R", 0, 30);
    whole_root.insert(whole_root.end(), root_files.begin(), root_files.end());
    std::vector<std::string> whole_sub{".", ".."};
    const auto sub_files = numbered("S", 0, 40);
    whole_sub.insert(whole_sub.end(), sub_files.begin(), sub_files.end());

    struct Case {
        const char* label;
        std::function<void(const std::string&)> damage;
        bool ready;
        std::size_t root_entries = 0; // the first this many of the root
        std::size_t sub_entries = 0;  // the first this many of SUB
    };
    const auto truncate_to = [](std::uint64_t size) {
        return [size](const std::string& image) { fs::resize_file(image, size); };
    };
    const auto set_bpb = [](std::uint64_t offset, std::vector<std::uint8_t> bytes) {
        return [offset, bytes](const std::string& image) { patch_file(image, offset, bytes); };
    };
    const auto set_fat = [](std::uint32_t cluster, std::uint32_t value) {
        return [cluster, value](const std::string& image) { fat12_set(image, cluster, value); };
    };
    const std::vector<Case> cases{
        {"undamaged", [](const std::string&) {}, true, 31, 42},
        {"truncated to 100 bytes", truncate_to(100), false},
        {"truncated in the FAT", truncate_to(floppy::fat_offset + floppy::fat_bytes / 2), false},
        {"truncated in the root", truncate_to(floppy::root_offset + 10 * entry_bytes + 16), true,
         10, 0},
        {"truncated in SUB", truncate_to(sub_second_cluster + 100), true, 31, 16 + 3},
        {"no sectors per cluster", set_bpb(bpb::sectors_per_cluster, {0}), false},
        {"three sectors per cluster", set_bpb(bpb::sectors_per_cluster, {3}), false},
        {"no bytes per sector", set_bpb(bpb::bytes_per_sector, le_bytes(0, 2)), false},
        {"500 bytes per sector", set_bpb(bpb::bytes_per_sector, le_bytes(500, 2)), false},
        {"no FATs", set_bpb(bpb::fat_count, {0}), false},
        {"FAT larger than the disk", set_bpb(bpb::sectors_per_fat, le_bytes(4000, 2)), false},
        {"root larger than the disk", set_bpb(bpb::root_entries, le_bytes(0xFFFF, 2)), false},
        {"SUB loops to its start", set_fat(chain[1], chain[0]), true, 31, 32},
        {"SUB loops on itself", set_fat(chain[0], chain[0]), true, 31, 16},
        {"SUB runs out of range", set_fat(chain[0], 4000), true, 31, 16},
        {"SUB runs into a bad cluster", set_fat(chain[0], 0xFF7), true, 31, 16},
        {"SUB runs into a free cluster", set_fat(chain[0], 0), true, 31, 16},
        {"SUB starts out of range",
         [&](const std::string& image) {
             patch_file(image, sub_entry + entry_cluster, le_bytes(3000, 2));
         },
         true, 31, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto image = scratch.file("damaged.img");
        fs::copy_file(base, image, fs::copy_options::overwrite_existing);
        c.damage(image);
        auto volume = testing::volume_at_host_path(image);
        ASSERT_EQ(volume != nullptr, c.ready);
        if (!volume)
            continue;
        const auto root = listing(*volume, {});
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(names_of(*root),
                  std::vector<std::string>(whole_root.begin(),
                                           whole_root.begin() + static_cast<long>(c.root_entries)));
        if (c.root_entries == 0)
            continue;
        const auto sub = listing(*volume, {"SUB"});
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(names_of(*sub),
                  std::vector<std::string>(whole_sub.begin(),
                                           whole_sub.begin() + static_cast<long>(c.sub_entries)));
        EXPECT_EQ(volume->figures().size, floppy::size);
    }
}

// The same on FAT32, read from the device in pieces: the root chain loops back.
TEST(FatVolume, LoopingFat32RootEndsAtTheLoop) {
    ScratchDir scratch;
    const auto image = scratch.file("a.img");
    shell_output("truncate -s 40M " + shell_quoted(image) + " && mkfs.fat -F 32 -s 1 " +
                 shell_quoted(image));
    const auto files = numbered("F", 0, 40); // 40 entries over 3 clusters of 16
    copy_files(scratch, image, files, "::/");

    // The root is cluster 2; each file took the cluster after the root's last, so the root runs
    // 2, then two clusters further on. Point its second cluster back at 2.
    const Fat32Chains fat(image);
    const std::uint32_t second = fat.entry(2);
    ASSERT_GT(second, 2U);
    ASSERT_LT(second, 0x0FFFFFF8U);
    patch_file(image, fat.entry_offset(second), le_bytes(2, 4));

    auto volume = testing::volume_at_host_path(image);
    ASSERT_NE(volume, nullptr);
    const auto root = listing(*volume, {});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(names_of(*root), std::vector<std::string>(files.begin(), files.begin() + 32));
}

// Two directories that begin at one cluster: the first path to reach it walks it, any other
// path finds it empty, and the first path still finds its entries, in any order of asking and
// however often (the cache keeps only the current path).
// The clusters of a chain met so far are looked through in place up to 64, and kept in a set
// past that: a root of 75 clusters whose last leads back to its 70th gives every entry once.
TEST(FatVolume, LongLoopingChainGivesEachEntryOnce) {
    ScratchDir scratch;
    const auto image = scratch.file("a.img");
    shell_output("truncate -s 40M " + shell_quoted(image) + " && mkfs.fat -F 32 -s 1 " +
                 shell_quoted(image));
    const auto files = numbered("F", 0, 1200); // 1200 entries over 75 clusters of 16
    copy_files(scratch, image, files, "::/", 0);

    const Fat32Chains fat(image);
    std::vector<std::uint32_t> chain{2};
    while (fat.entry(chain.back()) < 0x0FFFFFF8U)
        chain.push_back(fat.entry(chain.back()));
    ASSERT_GE(chain.size(), 75U);
    patch_file(image, fat.entry_offset(chain.back()), le_bytes(chain[69], 4));

    auto volume = testing::volume_at_host_path(image);
    ASSERT_NE(volume, nullptr);
    const auto root = listing(*volume, {});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(names_of(*root), files);
}

TEST(FatVolume, ADirectoryMetByASecondPathIsEmptyAndByItsFirstPathIsNot) {
    ScratchDir scratch;
    const auto image = scratch.file("a.img");
    shell_output("mkfs.fat -C " + shell_quoted(image) + " 1440");
    shell_output("mmd -i " + shell_quoted(image) + " ::/ONE ::/TWO ::/ONE/INNER ::/DEEP");
    copy_files(scratch, image, numbered("F", 0, 3), "::/ONE/");
    const auto one = read_bytes_at(image, entry_offset(image, "ONE        ") + entry_cluster, 2);
    patch_file(image, entry_offset(image, "TWO        ") + entry_cluster, one);
    // INNER leads back to its parent, DEEP to the root (cluster 0 on FAT12).
    patch_file(image, entry_offset(image, "INNER      ") + entry_cluster, one);
    patch_file(image, entry_offset(image, "DEEP       ") + entry_cluster, {0, 0});

    auto volume = testing::volume_at_host_path(image);
    ASSERT_NE(volume, nullptr);
    const std::vector<std::string> whole_one{".", "..", "INNER", "F000", "F001", "F002"};
    const std::vector<std::string> none;
    const auto names = [&](std::initializer_list<std::string_view> path) {
        const auto entries = listing(*volume, path);
        return entries ? names_of(*entries) : std::vector<std::string>{"(no directory)"};
    };
    EXPECT_EQ(names({"ONE"}), whole_one);
    EXPECT_EQ(names({"one"}), whole_one);
    EXPECT_EQ(names({"TWO"}), none);
    EXPECT_EQ(names({"ONE", "INNER"}), none);
    EXPECT_EQ(names({"DEEP"}), none);
    EXPECT_EQ(names({"ONE"}), whole_one);
    EXPECT_EQ(names({"TWO", "INNER"}), std::vector<std::string>{"(no directory)"});
    EXPECT_EQ(names({}), (std::vector<std::string>{"ONE", "TWO", "DEEP"}));
    EXPECT_EQ(names({"ONE"}), whole_one);
}

// 200 directories, each its own first cluster (so the walk guard lets every one through) and
// then one shared chain of 1800 clusters of deleted entries that ends in one file: read whole,
// each directory would read most of the disk again. The scan reads a few disks' worth of
// clusters and no more: the directories after that are listed as far as it got, and those read
// whole before are whole.
TEST(FatVolume, ChainsThatShareATailAreReadWithinTheScansBudget) {
    constexpr int directories = 200;
    constexpr std::uint32_t tail = 1000;
    constexpr std::uint32_t tail_length = 1800;
    ScratchDir scratch;
    const auto path = scratch.file("shared-tail.img");
    shell_output("mkfs.fat -C " + shell_quoted(path) + " 1440");
    std::string dirs;
    for (const auto& name : numbered("D", 0, directories))
        dirs += " ::/" + name;
    shell_output("mmd -i " + shell_quoted(path) + dirs);
    FloppyImage floppy(read_bytes(path));
    const auto cluster_at = [&](std::uint32_t n) { return floppy.data + (n - 2) * floppy.cluster; };
    const auto delete_slots = [&](std::uint32_t n, std::size_t from) {
        for (std::size_t at = from * entry_bytes; at < floppy.cluster; at += entry_bytes)
            floppy.bytes[cluster_at(n) + at] = '\xE5';
    };
    for (std::uint32_t n = tail; n < tail + tail_length; ++n) {
        delete_slots(n, 0);
        floppy.link(n, n + 1 < tail + tail_length ? n + 1 : 0xFFF);
    }
    std::string file(entry_bytes, '\0');
    file.replace(0, 11, "F       TXT");
    file[entry_attribute] = 0x20;
    floppy.bytes.replace(cluster_at(tail + tail_length - 1), entry_bytes, file);
    floppy.bytes[cluster_at(tail + tail_length - 1) + entry_bytes] = '\0';
    for (const auto& name : numbered("D", 0, directories)) {
        std::string fcb = name;
        fcb.resize(11, ' ');
        const std::uint32_t first = floppy.first_cluster(fcb);
        delete_slots(first, 2); // past "." and ".."
        floppy.link(first, tail);
    }
    std::ofstream(path, std::ios::binary) << floppy.bytes;

    auto volume = testing::volume_at_host_path(path);
    ASSERT_NE(volume, nullptr);
    int whole = 0;
    for (const auto& name : numbered("D", 0, directories)) {
        const auto entries = listing(*volume, {name});
        ASSERT_NE(entries, nullptr) << name;
        const auto names = names_of(*entries);
        const bool has_file = std::find(names.begin(), names.end(), "F.TXT") != names.end();
        EXPECT_TRUE(has_file || whole > 0) << name;
        whole += has_file;
    }
    // Four times the disk's 2861 clusters (data and root), 1801 for each directory read whole.
    EXPECT_GE(whole, 5);
    EXPECT_LE(whole, 4 * 2861 / (tail_length + 1));
}

} // namespace
} // namespace morvile
