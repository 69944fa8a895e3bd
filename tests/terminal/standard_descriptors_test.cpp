// Started without standard input, output or error: the numbers 0, 1 and 2 are held, so nothing
// the program opens later takes them, and each behaves as a closed one should.
#include "terminal/standard_descriptors.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace morvile {
namespace {

// What the child found, one bit a finding, so the parent can tell which went wrong.
enum Finding : int {
    told_closed = 1,
    next_open_above = 2,
    input_at_end = 4,
    output_refused = 8,
    error_takes = 16,
};

int findings_with_all_closed() {
    ::close(0);
    ::close(1);
    ::close(2);
    const StandardDescriptors closed = hold_standard_descriptors();
    int found = 0;
    if (closed.input_closed && closed.output_closed && closed.error_closed)
        found |= told_closed;
    const int next = ::open("/dev/null", O_RDONLY);
    if (next > 2)
        found |= next_open_above;
    char byte = 0;
    if (::read(0, &byte, 1) == 0)
        found |= input_at_end;
    if (::write(1, "x", 1) < 0 && errno == EBADF)
        found |= output_refused;
    if (::write(2, "x", 1) == 1)
        found |= error_takes;
    return found;
}

TEST(StandardDescriptors, ClosedOnesAreHeldAndBehaveAsClosed) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(findings_with_all_closed());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status),
              told_closed | next_open_above | input_at_end | output_refused | error_takes);
}

TEST(StandardDescriptors, OpenOnesAreLeftAlone) {
    const StandardDescriptors closed = hold_standard_descriptors();
    EXPECT_FALSE(closed.input_closed);
    EXPECT_FALSE(closed.output_closed);
    EXPECT_FALSE(closed.error_closed);
}

} // namespace
} // namespace morvile
