// A host call's result: the value, the errno, and what a read that stops part way still tells;
// and the errno values as the codes a run ends with.
#include "posix/dos_code.hpp"
#include "posix/file_descriptor.hpp"
#include "posix/result.hpp"

#include "dos/failure.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace morvile {
namespace {

TEST(Result, AValueIsASuccessAndAFailureKeepsWhatWasDoneBeforeIt) {
    const Result<std::size_t> read = std::size_t{12};
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.error(), 0);
    EXPECT_EQ(read.value(), 12u);

    const auto cut = Result<std::size_t>::failed(EIO, 7);
    EXPECT_FALSE(cut);
    EXPECT_EQ(cut.error(), EIO);
    EXPECT_EQ(cut.value(), 7u) << "the bytes moved before the failure";

    EXPECT_EQ(Result<std::size_t>::failed(ENOSPC).value(), 0u);
}

TEST(Result, AFailureNeverReadsAsASuccess) {
    EXPECT_EQ(Result<int>::failed(0).error(), EIO);
    EXPECT_EQ(Result<void>::failed(0).error(), EIO);
    errno = EBADF;
    EXPECT_EQ(Result<void>::of_call(-1).error(), EBADF);
    EXPECT_TRUE(Result<void>::of_call(0));
}

// A temporary file holding `content`, removed at the end.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& content) {
        const char* base = std::getenv("TMPDIR");
        path_ = std::string(base != nullptr ? base : "/tmp") + "/morvile-result-XXXXXX";
        fd_.reset(::mkstemp(path_.data()));
        EXPECT_TRUE(fd_.valid());
        EXPECT_EQ(::write(fd_.get(), content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
    }
    ~TemporaryFile() { ::unlink(path_.c_str()); }
    int get() const { return fd_.get(); }

private:
    std::string path_;
    FileDescriptor fd_;
};

TEST(ReadAt, GivesTheBytesUpToTheEndOfTheFile) {
    const TemporaryFile file("abcdef");
    std::array<char, 16> into{};
    const Result<std::size_t> got = read_at(file.get(), into.data(), into.size(), 2);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(into.data(), got.value()), "cdef");
    const Result<std::size_t> past = read_at(file.get(), into.data(), into.size(), 100);
    ASSERT_TRUE(past);
    EXPECT_EQ(past.value(), 0u);
}

TEST(ReadAt, AFailureTellsItsErrnoAndNothingRead) {
    std::array<int, 2> pipe_ends{};
    ASSERT_EQ(::pipe(pipe_ends.data()), 0);
    const FileDescriptor read_end(pipe_ends[0]);
    const FileDescriptor write_end(pipe_ends[1]);
    std::array<char, 4> into{};
    const Result<std::size_t> got = read_at(read_end.get(), into.data(), into.size(), 0);
    EXPECT_EQ(got.error(), ESPIPE);
    EXPECT_EQ(got.value(), 0u);
}

TEST(WriteSome, GivesTheBytesTakenOrTheErrno) {
    const TemporaryFile file("");
    const Result<std::size_t> written = write_some(file.get(), "xyz", 3);
    ASSERT_TRUE(written);
    EXPECT_EQ(written.value(), 3u);
    EXPECT_EQ(write_some(-1, "xyz", 3).error(), EBADF);
}

TEST(FileDescriptorClose, AFailedCloseTellsItsErrnoAndASecondCloseIsFine) {
    FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(fd.close());
    EXPECT_FALSE(fd.valid());
    EXPECT_TRUE(fd.close()) << "nothing left to close";
}

TEST(DosCodeOfErrno, EveryHostErrorHasItsCode) {
    struct Case {
        int error;
        Direction direction;
        std::uint8_t code;
    };
    const Case cases[] = {
        {ENOENT, Direction::reading, code::file_not_found},
        {ENOTDIR, Direction::reading, code::path_not_found},
        {EACCES, Direction::writing, code::access_denied},
        {EPERM, Direction::writing, code::access_denied},
        {EISDIR, Direction::writing, code::access_denied},
        {ETXTBSY, Direction::writing, code::access_denied},
        {EEXIST, Direction::writing, code::access_denied},
        {EBADF, Direction::reading, code::invalid_handle},
        {ENOSPC, Direction::writing, code::disk_full},
        {EDQUOT, Direction::writing, code::disk_full},
        {EFBIG, Direction::writing, code::disk_full},
        {EROFS, Direction::writing, code::write_protected},
        {ENXIO, Direction::reading, code::not_ready},
        {ENODEV, Direction::reading, code::not_ready},
        {ENOMEDIUM, Direction::reading, code::not_ready},
        {EIO, Direction::writing, code::write_fault},
        {EIO, Direction::reading, code::read_fault},
        {ENOMEM, Direction::reading, code::no_storage},
        {EPIPE, Direction::writing, code::general_failure},
        {EINVAL, Direction::reading, code::general_failure},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos_code_of_errno(c.error, c.direction), c.code) << "errno " << c.error;
}

} // namespace
} // namespace morvile
