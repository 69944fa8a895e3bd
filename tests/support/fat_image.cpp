// FAT disk images for tests: made with mkfs.fat and mtools, patched byte by byte, and measured
// with fsck.fat and mdir.
#include "tests/support/fat_image.hpp"

#include "tests/support/files.hpp"
#include "tests/support/shell.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace morvile::testing {

using namespace fat_image;

std::vector<std::uint8_t> read_bytes_at(const std::filesystem::path& path, std::uint64_t offset,
                                        std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void patch_file(const std::filesystem::path& path, std::uint64_t offset,
                const std::vector<std::uint8_t>& bytes) {
    std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(offset));
    io.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(io.good()) << path;
}

std::size_t entry_offset(std::string_view image, std::string_view fcb_name) {
    for (std::size_t at = 0; at + entry_bytes <= image.size(); at += entry_bytes) {
        if (image.substr(at, fcb_name.size()) == fcb_name)
            return at;
    }
    ADD_FAILURE() << "no entry " << fcb_name;
    return 0;
}

std::uint32_t fat12_entry(std::string_view image, std::size_t fat_offset, std::uint32_t cluster) {
    const std::uint32_t pair = get_le(image, fat_offset + cluster * 3 / 2, 2);
    return (cluster % 2 != 0 ? pair >> 4 : pair) & 0xFFF;
}

void set_fat12_entry(std::string& image, std::size_t fat_offset, std::uint32_t cluster,
                     std::uint32_t value) {
    const std::size_t at = fat_offset + cluster * 3 / 2;
    std::uint32_t pair = get_le(image, at, 2);
    pair = cluster % 2 != 0 ? (pair & 0x000F) | (value & 0xFFF) << 4
                            : (pair & 0xF000) | (value & 0xFFF);
    put_le(image, at, 2, pair);
}

FatImage::FatImage(std::filesystem::path path, const std::string& mkfs_options, int kilobytes)
    : path_(std::move(path)), source_(path_.string() + ".src") {
    shell_output("mkfs.fat " + mkfs_options + " -C " + shell_quoted(path_.string()) + " " +
                 std::to_string(kilobytes));
}

void FatImage::file(const std::string& dos_path, std::size_t size) const {
    write_filled(source_, size);
    shell_output("mcopy -i " + shell_quoted(path_.string()) + " " + shell_quoted(source_.string()) +
                 " " + shell_quoted(dos_path));
}

void FatImage::dir(const std::string& dos_path) const {
    shell_output("mmd -i " + shell_quoted(path_.string()) + " " + shell_quoted(dos_path));
}

void FatImage::attrib(const std::string& flags, const std::string& dos_path) const {
    shell_output("mattrib -i " + shell_quoted(path_.string()) + " " + flags + " " +
                 shell_quoted(dos_path));
}

std::uint8_t FatImage::attribute(std::string_view fcb_name) const {
    const std::string bytes = read_bytes(path_);
    return static_cast<std::uint8_t>(bytes[entry_offset(bytes, fcb_name) + entry_attribute]);
}

void FatImage::set_attribute(std::string_view fcb_name, std::uint8_t value) const {
    std::string bytes = read_bytes(path_);
    bytes[entry_offset(bytes, fcb_name) + entry_attribute] = static_cast<char>(value);
    std::ofstream(path_, std::ios::binary) << bytes;
}

FloppyImage::FloppyImage(std::string image) : bytes(std::move(image)) {
    sector = get_le(bytes, 11, 2);
    cluster = sector * get_le(bytes, 13, 1);
    fat = sector * get_le(bytes, 14, 2);
    fats = get_le(bytes, 16, 1);
    fat_size = sector * get_le(bytes, 22, 2);
    root = fat + fats * fat_size;
    data = root + get_le(bytes, 17, 2) * entry_bytes;
    last_cluster = static_cast<std::uint32_t>((get_le(bytes, 19, 2) * sector - data) / cluster + 1);
}

void FloppyImage::link(std::uint32_t from, std::uint32_t to) {
    for (std::size_t copy = 0; copy < fats; ++copy)
        set_fat12_entry(bytes, fat + copy * fat_size, from, to);
}

std::size_t FloppyImage::root_entry(std::string_view name83) const {
    for (std::size_t at = root; at < data; at += entry_bytes) {
        if (std::string_view(bytes).substr(at, 11) == name83)
            return at;
    }
    ADD_FAILURE() << "no root entry " << name83;
    return root;
}

std::uint32_t FloppyImage::first_cluster(std::string_view name83) const {
    return get_le(bytes, root_entry(name83) + entry_cluster, 2);
}

void FloppyImage::set_first_cluster(std::string_view name83, std::uint32_t cluster_number) {
    put_le(bytes, root_entry(name83) + entry_cluster, 2, cluster_number);
}

void write_partitioned_disk(const std::filesystem::path& disk, const std::vector<MbrEntry>& table,
                            const std::vector<std::filesystem::path>& volumes) {
    DiskImage image(sector_bytes);
    image.table(0, table);
    image.extend_to(partition_first_sector);
    for (std::size_t i = 0; i < volumes.size(); ++i)
        image.volume(table[i + 1].first_sector, volumes[i]);
    image.write(disk);
}

std::int64_t mdir_free(const std::string& mdir_output) {
    const auto at = mdir_output.find(" bytes free");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no free bytes in\n" << mdir_output;
        return -1;
    }
    const auto line = mdir_output.rfind('\n', at) + 1;
    std::string digits;
    for (const char c : mdir_output.substr(line, at - line)) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return std::stoll(digits);
}

FsckFigures fsck_figures(const std::filesystem::path& image) {
    const std::string output = shell_output("fsck.fat -n -v " + shell_quoted(image.string()));
    FsckFigures figures;
    const std::string marker = " data clusters (";
    if (const auto at = output.find(marker); at != std::string::npos)
        figures.data_bytes = std::stoll(output.substr(at + marker.size()));
    else
        ADD_FAILURE() << "no data clusters in\n" << output;
    if (const auto at = output.find(" bit entries"); at != std::string::npos)
        figures.entry_bits = std::stoi(output.substr(output.rfind(' ', at - 1)));
    return figures;
}

MeasuredFigures fat_figures(const std::filesystem::path& image) {
    return {fsck_figures(image).data_bytes,
            mdir_free(shell_output("mdir -i " + shell_quoted(image.string()) + " ::"))};
}

MdirListing mdir_listing(const std::filesystem::path& image, const std::string& dos_directory) {
    MdirListing listing;
    const std::string output = shell_output("mdir -i " + shell_quoted(image.string()) + " -a " +
                                            shell_quoted(dos_directory));
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (const auto at = line.find("bytes free"); at != std::string::npos) {
            std::string digits;
            for (const char c : line.substr(0, at)) {
                if (c >= '0' && c <= '9')
                    digits += c;
            }
            listing.free = std::stoll(digits);
        } else if (line.size() > 12 && line[0] != ' ' && line[8] == ' ' && line[12] == ' ') {
            const std::string base = trim_right(line.substr(0, 8));
            const std::string extension = trim_right(line.substr(9, 3));
            listing.names.push_back(upper_ascii(extension.empty() ? base : base + "." + extension));
        }
    }
    return listing;
}

std::map<std::string, std::vector<MdirEntry>> mdir_tree(const std::string& output) {
    std::map<std::string, std::vector<MdirEntry>> tree;
    // Name and extension stand in fixed columns; size or <DIR>, date, time and the long name
    // (where there is one) follow.
    static const std::regex rest(R"(^ +(<DIR>|\d+) +\S+ +\S+(?:  (.+))?$)");
    static const std::regex header(R"(^Directory for (.*)$)");
    std::string directory;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = trim_right(output.substr(start, end - start));
        start = end + 1;
        std::smatch match;
        if (std::regex_match(line, match, header)) {
            directory = match[1];
            tree[directory];
            continue;
        }
        if (directory.empty() || line.size() <= 12 || line[0] == ' ' || line[8] != ' ')
            continue;
        const std::string tail = line.substr(12);
        if (!std::regex_match(tail, match, rest))
            continue;
        const std::string base = trim_right(line.substr(0, 8));
        const std::string extension = trim_right(line.substr(9, 3));
        if (base == "." || base == "..")
            continue;
        const std::string shown = extension.empty() ? base : base + "." + extension;
        MdirEntry e;
        // mdir shows a name by the case bits that Windows NT keeps; the bytes are upper case.
        e.name = upper_ascii(shown);
        e.size = match[1] == "<DIR>" ? -1 : std::stoll(match[1]);
        e.long_name = match[2].matched ? std::string(match[2]) : shown;
        tree[directory].push_back(e);
    }
    return tree;
}

namespace {

void add_listed(const std::map<std::string, std::vector<MdirEntry>>& mdir,
                const std::string& mdir_dir, const std::string& dir, ListedTree& tree) {
    const auto found = mdir.find(mdir_dir);
    if (found == mdir.end()) {
        ADD_FAILURE() << "mdir lists no directory " << mdir_dir;
        return;
    }
    auto& entries = tree[dir];
    for (const auto& e : found->second) {
        entries.push_back({e.name, e.size});
        if (e.size < 0)
            add_listed(mdir, mdir_dir + (mdir_dir.ends_with('/') ? "" : "/") + e.long_name,
                       dir + (dir.ends_with('/') ? "" : "/") + e.name, tree);
    }
}

} // namespace

ListedTree listed_tree(const std::map<std::string, std::vector<MdirEntry>>& mdir) {
    ListedTree tree;
    add_listed(mdir, "::/", "/", tree);
    return tree;
}

ListedTree mdir_listed_tree(const std::string& image_spec) {
    return listed_tree(
        mdir_tree(shell_output("mdir -/ -a -i " + shell_quoted(image_spec) + " ::/")));
}

std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string trim_right(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace morvile::testing
