// Scratch folders and files for tests: made, filled, read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvile::testing {

// A folder of its own below the temporary directory, removed with all it holds.
class ScratchDir final {
public:
    explicit ScratchDir(std::string_view prefix = "morvile-test.");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the folder, as a string for the shell and the readers.
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The whole content of a file, bytes as they are.
std::string read_bytes(const std::filesystem::path& path);
// The same as bytes, for the image decoders' tests.
std::vector<std::uint8_t> read_byte_vector(const std::filesystem::path& path);

// Drops the bytes from `length` on; erase, since the sanitizer build's g++ takes a resize for
// a growth that might overflow.
void cut_bytes(std::vector<std::uint8_t>& bytes, std::size_t length);

// Writes `size` bytes of `fill` to `path`, its parent folders made.
void write_filled(const std::filesystem::path& path, std::size_t size, char fill = 'x');

// Makes `count` empty files named `prefix` + a zero-padded number + `suffix` in `dir`.
void make_files(const std::filesystem::path& dir, int count, const std::string& prefix,
                const std::string& suffix = "");

// The names of a host directory in the order readdir gives them ("." and ".." left out): the
// order in which the program finds them, since nothing is sorted.
std::vector<std::string> host_order(const std::filesystem::path& dir);

} // namespace morvile::testing
