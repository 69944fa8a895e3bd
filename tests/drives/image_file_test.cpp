// Image files as views: every read gives the file's own bytes, whether the image is kept in
// memory piece by piece or read where it is asked for.
#include "drives/image_file.hpp"

#include <sys/stat.h>

#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace morvile::testing {
namespace {

std::vector<std::uint8_t> write_random_file(const std::string& path, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(static_cast<unsigned>(size));
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

// A floppy-sized image (kept, read a page at a time, its first 20 KiB at once) and one of
// 9 MiB (read where asked): reads at and across the pages' edges, within and past the first
// 20 KiB, at the end, in any order and again, each give the bytes that lie there, clipped at the
// end of the file.
TEST(ImageFile, EveryReadGivesTheBytesThatLieThere) {
    ScratchDir scratch;
    for (const std::size_t size : {std::size_t{1'474'560}, std::size_t{9} << 20}) {
        const std::string path = scratch.file("image" + std::to_string(size));
        const auto bytes = write_random_file(path, size);
        const auto view = view_of_host_file(path);
        ASSERT_TRUE(view) << size;
        ASSERT_EQ(view->size(), size);
        struct Read {
            std::uint64_t offset;
            std::size_t length;
        };
        const std::vector<Read> reads = {{size - 512, 512},  {0, 4},
                                         {4095, 2},          {512, 9216},
                                         {20479, 1},         {20480, 4096},
                                         {16384, 8192},      {3, 30000},
                                         {size - 1, 1},      {size - 4000, 9000},
                                         {4096 * 100, 4096}, {4096 * 100 - 1, 4098},
                                         {0, 20480},         {123'457, 65'536}};
        for (const Read& r : reads) {
            ReadBuffer buffer;
            const auto got = view->read(r.offset, r.length, buffer);
            const std::size_t expected =
                r.offset >= size ? 0 : std::min<std::uint64_t>(r.length, size - r.offset);
            ASSERT_EQ(got.size(), expected) << size << " " << r.offset;
            EXPECT_TRUE(std::equal(got.begin(), got.end(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(r.offset)))
                << size << " " << r.offset << " " << r.length;
        }
    }
}

// Each path that holds no disk says what it is, never an I/O error that did not happen.
TEST(ImageFile, APathThatHoldsNoDiskSaysWhatItIs) {
    ScratchDir scratch;
    write_random_file(scratch.file("empty"), 0);
    ASSERT_EQ(::mkfifo(scratch.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {scratch.file("empty"), "an empty file"},
        {scratch.file("missing"), "No such file or directory"},
        {scratch.path().string(), "a folder, not a disk image or block device"},
        {scratch.file("fifo"), "a FIFO (named pipe), not a disk image or block device"},
        {"/dev/null", "a character device, not a disk image or block device"},
    };
    for (const auto& c : cases) {
        const auto view = view_of_host_file(c.path);
        ASSERT_FALSE(view) << c.path;
        EXPECT_EQ(view.reason(), c.reason) << c.path;
    }
}

} // namespace
} // namespace morvile::testing
