// Scratch folders and files for tests: made, filled, read back.
#include "tests/support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvile::testing {

ScratchDir::ScratchDir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::uint8_t> read_byte_vector(const std::filesystem::path& path) {
    const std::string bytes = read_bytes(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void cut_bytes(std::vector<std::uint8_t>& bytes, std::size_t length) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(length), bytes.end());
}

void write_filled(const std::filesystem::path& path, std::size_t size, char fill) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, fill);
    EXPECT_TRUE(out.good()) << path;
}

void make_files(const std::filesystem::path& dir, int count, const std::string& prefix,
                const std::string& suffix) {
    std::filesystem::create_directories(dir);
    char number[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(number, sizeof number, "%05d", i);
        const auto path = dir / (prefix + number + suffix);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
    }
}

std::vector<std::string> host_order(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr)
        return names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(stream);
    return names;
}

} // namespace morvile::testing
