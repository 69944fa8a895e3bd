// The interrupt watch: an interrupt raises the flag that the check before every search reads,
// wakes a wait on its descriptor, and is taken once.
#include "terminal/break_watch.hpp"

#include "dos/failure.hpp"
#include "tests/support/failure_text.hpp"

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace morvile {
namespace {

bool readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

TEST(BreakWatch, WithoutAnInterruptNothingIsTaken) {
    BreakWatch breaks;
    EXPECT_NO_THROW(breaks.check());
    EXPECT_FALSE(breaks.take());
    EXPECT_FALSE(breaks.take(20));
    ASSERT_GE(breaks.fd(), 0);
    EXPECT_FALSE(readable(breaks.fd()));
}

class EachSignal : public ::testing::TestWithParam<int> {};

TEST_P(EachSignal, EndsTheRunAtTheNextCheckAndIsTakenOnce) {
    BreakWatch breaks;
    ASSERT_EQ(::raise(GetParam()), 0);
    EXPECT_TRUE(readable(breaks.fd())) << "a wait on the descriptor would not wake";
    EXPECT_TRUE(
        testing::expect_failure([&] { breaks.check(); }, code::ctrl_break, place::ctrl_break))
        << "the check let the interrupt pass";
    // Sent by a process, not typed at a terminal: the terminal has echoed nothing.
    EXPECT_FALSE(breaks.terminal_echoed());
    EXPECT_FALSE(readable(breaks.fd()));
    EXPECT_NO_THROW(breaks.check());
}

INSTANTIATE_TEST_SUITE_P(Signals, EachSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& param_info) {
                             return std::string(sigabbrev_np(param_info.param));
                         });

TEST(BreakWatch, AWaitEndsWhenAnInterruptComes) {
    BreakWatch breaks;
    // Sent to the process from another thread while this one waits, as a user's Ctrl-C is.
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(::getpid(), SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    const bool taken = breaks.take(10'000);
    const auto waited = std::chrono::steady_clock::now() - start;
    sender.join();
    EXPECT_TRUE(taken);
    EXPECT_LT(waited, std::chrono::seconds(5));
}

} // namespace
} // namespace morvile
