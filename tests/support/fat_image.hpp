// FAT disk images for tests: made with mkfs.fat and mtools, patched byte by byte, and measured
// with fsck.fat and mdir.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/byte_fields.hpp"
#include "tests/support/disk_layout.hpp"
#include "tests/support/expected_text.hpp"

namespace morvile::testing {

// Where things stand in a FAT disk, as every FAT disk has them.
namespace fat_image {
inline constexpr std::size_t sector_bytes = 512;
inline constexpr std::size_t entry_bytes = 32; // one directory entry
inline constexpr std::size_t entry_attribute = 11;
inline constexpr std::size_t entry_cluster = 26; // the low half of the first cluster
inline constexpr std::size_t entry_size = 28;
inline constexpr std::size_t mbr_table = mbr::table;
inline constexpr std::size_t mbr_signature = mbr::signature;
inline constexpr std::uint32_t partition_first_sector = 2048; // where mkfs.fat -h 2048 expects
} // namespace fat_image

// `count` bytes of a file from `offset` (fewer where it ends first).
std::vector<std::uint8_t> read_bytes_at(const std::filesystem::path& path, std::uint64_t offset,
                                        std::size_t count);
// Overwrites bytes of a file in place.
void patch_file(const std::filesystem::path& path, std::uint64_t offset,
                const std::vector<std::uint8_t>& bytes);

// The offset of the first directory entry whose 11-byte name is `fcb_name`; adds a failure and
// gives 0 when there is none.
std::size_t entry_offset(std::string_view image, std::string_view fcb_name);

// A FAT12 entry in the table that starts at `fat_offset`.
std::uint32_t fat12_entry(std::string_view image, std::size_t fat_offset, std::uint32_t cluster);
void set_fat12_entry(std::string& image, std::size_t fat_offset, std::uint32_t cluster,
                     std::uint32_t value);

// A FAT volume image made by mkfs.fat and filled entry by entry with mtools: FAT keeps the
// order of creation, so the directory order is the order of the calls.
class FatImage {
public:
    FatImage(std::filesystem::path path, const std::string& mkfs_options, int kilobytes);

    const std::filesystem::path& path() const { return path_; }

    void file(const std::string& dos_path, std::size_t size) const;
    void dir(const std::string& dos_path) const;
    void attrib(const std::string& flags, const std::string& dos_path) const;

    // The attribute byte of the directory entry whose 11-byte name is `fcb_name`.
    std::uint8_t attribute(std::string_view fcb_name) const;
    // Sets what mattrib will not: a directory with other bits beside its own.
    void set_attribute(std::string_view fcb_name, std::uint8_t value) const;

private:
    std::filesystem::path path_;
    std::filesystem::path source_;
};

// Where the parts of a FAT12 floppy image lie, from its own boot sector, and the image itself
// to be damaged on purpose.
struct FloppyImage {
    std::string bytes;
    std::size_t sector = 0, cluster = 0, fat = 0, fat_size = 0, fats = 0, root = 0, data = 0;
    std::uint32_t last_cluster = 0;

    explicit FloppyImage(std::string image);

    // Sets a FAT12 entry in every copy of the FAT.
    void link(std::uint32_t from, std::uint32_t to);
    // The root entry of an 11-byte blank-padded name.
    std::size_t root_entry(std::string_view name83) const;
    std::uint32_t first_cluster(std::string_view name83) const;
    void set_first_cluster(std::string_view name83, std::uint32_t cluster_number);
};

// A whole-disk image: an MBR with `table`, and each volume file at the first sector of the
// slot after the first (the first slot is someone else's).
void write_partitioned_disk(const std::filesystem::path& disk, const std::vector<MbrEntry>& table,
                            const std::vector<std::filesystem::path>& volumes);

// mdir's free bytes, printed with blanks between groups of three digits.
std::int64_t mdir_free(const std::string& mdir_output);

// The data bytes and FAT entry width fsck.fat reports.
struct FsckFigures {
    std::int64_t data_bytes = -1;
    int entry_bits = 0;
};
FsckFigures fsck_figures(const std::filesystem::path& image);

// The disk size as data clusters times cluster bytes (fsck.fat), the free bytes as mdir counts.
MeasuredFigures fat_figures(const std::filesystem::path& image);

// What `mdir -a` shows of one directory: the short names as stored (mdir prints them folded by
// the NT case bits, so they are upper-cased back), in disk order, and the free bytes.
struct MdirListing {
    std::vector<std::string> names;
    std::int64_t free = -1;
};
MdirListing mdir_listing(const std::filesystem::path& image, const std::string& dos_directory);

// One entry of `mdir -/ -a`: the short name as stored, its size or -1 for a directory, and the
// long name mtools names its directory by.
struct MdirEntry {
    std::string name;
    std::int64_t size = -1;
    std::string long_name;
};

// The entries of each directory in disk order, keyed by mtools' "Directory for" path.
std::map<std::string, std::vector<MdirEntry>> mdir_tree(const std::string& output);

// The tree of `mdir_tree` by DOS names: each directory keyed by the short names of its path,
// though mtools names it by its long name.
ListedTree listed_tree(const std::map<std::string, std::vector<MdirEntry>>& mdir);

// `mdir -/ -a` of a whole image (a path, or "path@@offset") as a tree of DOS names: each
// directory keyed by the short names of its path, though mtools names it by its long name.
ListedTree mdir_listed_tree(const std::string& image_spec);

// ASCII letters upper-cased, every other byte kept.
std::string upper_ascii(std::string text);
// The text without its trailing blanks.
std::string trim_right(std::string text);

} // namespace morvile::testing
