// Unpacking an archive of several files: one pass over it, whatever files it holds, and what
// its files' bytes cost where they wait.
#include "drives/archive.hpp"
#include "drives/image_file.hpp"
#include "drives/temporary_bytes.hpp"
#include "tests/support/files.hpp"
#include "tests/support/shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvile {
namespace {

using testing::shell_output;
using testing::shell_quoted;

// What one pass hands over, a file a line: its number, then its size or its reason, or the
// file a hard link links to.
std::vector<std::string> one_pass(const std::string& path) {
    const auto file = view_of_host_file(path);
    EXPECT_TRUE(file) << path;
    if (!file)
        return {};
    std::vector<std::string> handed;
    unpack_each(*file, memory_of_one_file(), [&](UnpackedFile unpacked) {
        std::string line = std::to_string(unpacked.index) + " ";
        if (unpacked.link_of)
            line += "link of " + std::to_string(*unpacked.link_of);
        else if (unpacked.bytes)
            line += std::to_string(unpacked.bytes->size());
        else
            line += unpacked.bytes.reason();
        handed.push_back(std::move(line));
        return true;
    });
    return handed;
}

TEST(Unpacking, OnePassHandsOverEveryFileWhateverItHolds) {
    if (!can_unpack())
        GTEST_SKIP() << "built without libarchive";
    testing::ScratchDir scratch("morvile-unpack-");
    shell_output("cd " + shell_quoted(scratch.path().string()) +
                 " && : > EMPTY.TXT && head -c 100000 /dev/urandom > A.BIN && "
                 "head -c 50000 /dev/urandom > B.BIN && ln A.BIN LINK.BIN && "
                 "tar cf - EMPTY.TXT A.BIN B.BIN | zstd -q > empty.tar.zst && "
                 "7z a -bd -bso0 -ms=on empty.7z EMPTY.TXT A.BIN B.BIN && "
                 "zip -q empty.zip EMPTY.TXT A.BIN B.BIN && "
                 "tar cf linked.tar A.BIN LINK.BIN B.BIN && "
                 "zip -q -P secret locked.zip A.BIN B.BIN");
    const std::vector<std::string> empty_first{"0 the unpacked file is empty", "1 100000",
                                               "2 50000"};
    EXPECT_EQ(one_pass(scratch.file("empty.tar.zst")), empty_first);
    EXPECT_EQ(one_pass(scratch.file("empty.zip")), empty_first);
    EXPECT_EQ(one_pass(scratch.file("empty.7z")), empty_first);
    EXPECT_EQ(one_pass(scratch.file("linked.tar")),
              (std::vector<std::string>{"0 100000", "1 link of 0", "2 50000"}));
    EXPECT_EQ(one_pass(scratch.file("locked.zip")),
              (std::vector<std::string>{"0 encrypted", "1 encrypted"}));
    // A hard link unpacked alone is the file it links to.
    const auto linked = view_of_host_file(scratch.file("linked.tar"));
    ASSERT_TRUE(linked);
    const auto names = list_files(*linked);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"A.BIN", "LINK.BIN", "B.BIN"}));
    const auto link = unpack_file(*linked, 1, false);
    ASSERT_TRUE(link) << link.reason();
    EXPECT_EQ(link->size(), 100000u);
}

// Blocks of zeros are holes in memory as in the temporary file: a disk of 100 MB that holds a
// few blocks of data costs those blocks, and reads back whole.
TEST(Unpacking, BlocksOfZerosCostNothing) {
    const auto memory = std::make_shared<UnpackMemory>(std::uint64_t{1} << 20);
    SparseMemory bytes(memory);
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    std::vector<std::uint8_t> data(3000, 0x5A);
    ASSERT_TRUE(bytes.append(data.data(), data.size(), false));
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(bytes.append(zeros.data(), zeros.size(), false));
    ASSERT_TRUE(bytes.append(data.data(), data.size(), false));
    EXPECT_LT(memory->left(), std::uint64_t{1} << 20);
    EXPECT_GT(memory->left(), std::uint64_t{1} << 19);
    const auto view = std::move(bytes).finish();
    ASSERT_EQ(view.size(), 2 * data.size() + 100 * zeros.size());
    ReadBuffer buffer;
    const auto head = view.read(2990, 20, buffer);
    EXPECT_EQ(std::vector<std::uint8_t>(head.begin(), head.end()),
              (std::vector<std::uint8_t>{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0}));
    const auto tail = view.read(view.size() - 3001, 3001, buffer);
    ASSERT_EQ(tail.size(), 3001u);
    EXPECT_EQ(tail[0], 0);
    EXPECT_EQ(tail[1], 0x5A);
    EXPECT_EQ(tail[3000], 0x5A);
    // A megabyte of data does not fit beside it; on loan it does, and is given back.
    SparseMemory more(memory);
    std::vector<std::uint8_t> full(1 << 20, 1);
    EXPECT_FALSE(more.append(full.data(), full.size(), false));
    EXPECT_TRUE(more.append(full.data(), full.size(), true));
    EXPECT_TRUE(memory->on_loan());
    more.release();
    EXPECT_FALSE(memory->on_loan());
}

// A block is data for one byte other than zero wherever it lies in the block, the first and
// the last byte included; a piece that starts or ends within a block counts that block's part.
TEST(Unpacking, OneByteOfDataMakesItsBlockData) {
    struct Case {
        std::size_t length;
        std::uint64_t at;
        std::size_t set;
        std::uint64_t data;
    };
    const Case cases[] = {
        {hole_block_bytes, 0, 0, hole_block_bytes},
        {hole_block_bytes, 0, hole_block_bytes - 1, hole_block_bytes},
        {hole_block_bytes, 0, 1000, hole_block_bytes},
        {2 * hole_block_bytes, 0, hole_block_bytes, hole_block_bytes},
        {hole_block_bytes, 100, hole_block_bytes - 101, hole_block_bytes - 100},
        {hole_block_bytes, 100, hole_block_bytes - 100, 100},
        {1, 0, 0, 1},
    };
    for (const Case& one : cases) {
        std::vector<std::uint8_t> bytes(one.length, 0);
        EXPECT_EQ(data_block_bytes(bytes.data(), bytes.size(), one.at), 0u);
        bytes[one.set] = 1;
        EXPECT_EQ(data_block_bytes(bytes.data(), bytes.size(), one.at), one.data)
            << one.length << " bytes at " << one.at << ", byte " << one.set << " set";
    }
}

} // namespace
} // namespace morvile
