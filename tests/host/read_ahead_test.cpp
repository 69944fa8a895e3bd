// The read-ahead pool: every key gives its own job's result once, in the walk's order; a
// failure waits for the walk to reach its key; the window bounds what is held; no thread
// outlives the pool.
#include "host/read_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morvile {
namespace {

using namespace std::chrono_literals;
using Pool = ReadAhead<std::string>;
using Jobs = std::vector<Pool::Next>;
using Next = std::vector<Pool::Next>;

// A gate that jobs wait at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Jobs that give their key back and count what they did.
struct Counters {
    std::atomic<int> runs{0};
    std::atomic<int> running{0};
    std::atomic<int> alive{0}; // started and not yet returned
    std::mutex mutex;
    std::condition_variable started_more; // told after every start
    std::vector<std::string> started;
    std::vector<std::thread::id> threads;
};

Jobs jobs_for(const std::vector<std::string>& keys, Counters& counters, Gate* gate = nullptr) {
    Jobs jobs;
    for (const std::string& key : keys) {
        jobs.push_back({key, [key, &counters, gate](Next&) {
                            // Recorded before it counts as alive, so a test that waits
                            // for jobs to be alive finds them in `started` too.
                            {
                                const std::lock_guard lock(counters.mutex);
                                counters.started.push_back(key);
                                counters.threads.push_back(std::this_thread::get_id());
                            }
                            counters.started_more.notify_all();
                            ++counters.alive;
                            if (gate != nullptr)
                                gate->wait();
                            ++counters.runs;
                            --counters.alive;
                            return "read " + key;
                        }});
    }
    return jobs;
}

TEST(ReadAheadThreads, TheSettingWinsAndIsBounded) {
    EXPECT_EQ(read_ahead_threads("1"), 1u);
    EXPECT_EQ(read_ahead_threads("3"), 3u);
    EXPECT_EQ(read_ahead_threads("8"), 8u);
    EXPECT_EQ(read_ahead_threads("64"), read_ahead_most_threads);
    EXPECT_EQ(read_ahead_threads("99999999999999999999999"), read_ahead_most_threads);
    // Not a number of threads: the cores decide, never more than the bound.
    for (const char* other : {"", "0", "-2", "two", "4x", " 4"}) {
        const std::size_t threads = read_ahead_threads(other);
        EXPECT_GE(threads, 1u) << other;
        EXPECT_LE(threads, read_ahead_most_threads) << other;
        EXPECT_EQ(threads, read_ahead_threads(nullptr)) << other;
    }
}

TEST(ReadAhead, OneThreadReadsNothingAheadAndTheWalkReadsItself) {
    Counters counters;
    Pool pool(1);
    EXPECT_FALSE(pool.reads_ahead());
    pool.expect(jobs_for({"A", "B"}, counters));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(counters.runs, 0);
    // Nothing was kept: the walk reads every directory itself.
    EXPECT_EQ(pool.take("A"), std::nullopt);
    EXPECT_EQ(counters.runs, 0);
}

TEST(ReadAhead, EveryKeyGivesItsOwnResultOnceInTheWalksOrder) {
    Counters counters;
    Pool pool(4);
    ASSERT_TRUE(pool.reads_ahead());
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i)
        keys.push_back("D" + std::to_string(i) + "\\");
    pool.expect(jobs_for(keys, counters));
    for (const std::string& key : keys)
        EXPECT_EQ(pool.take(key), "read " + key);
    EXPECT_EQ(counters.runs, 200);
    // Taken once: a second take finds nothing kept.
    EXPECT_EQ(pool.take(keys.front()), std::nullopt);
}

TEST(ReadAhead, KeysExpectedLaterComeFirstAsTheWalkGoesDown) {
    Counters counters;
    Gate first;
    Gate second;
    Pool pool(2);
    // Both workers busy until their gates open.
    pool.expect(jobs_for({"G1\\"}, counters, &first));
    pool.expect(jobs_for({"G2\\"}, counters, &second));
    while (counters.alive < 2)
        std::this_thread::sleep_for(1ms);
    pool.expect(jobs_for({"A\\", "B\\"}, counters));
    // The walk reaches A before any worker is free, and reads it itself; listed, A gives its
    // subdirectories, which come before A's sibling B.
    EXPECT_EQ(pool.take("A\\"), "read A\\");
    pool.expect(jobs_for({"A\\X\\", "A\\Y\\"}, counters));
    // One worker alone takes the queue, and the walk takes nothing until it is done, so the
    // order the jobs start in is the order they were queued in, whatever the timing.
    first.open();
    while (counters.runs < 5)
        std::this_thread::sleep_for(1ms);
    second.open();
    EXPECT_EQ(pool.take("A\\X\\"), "read A\\X\\");
    EXPECT_EQ(pool.take("A\\Y\\"), "read A\\Y\\");
    EXPECT_EQ(pool.take("B\\"), "read B\\");
    const std::lock_guard lock(counters.mutex);
    ASSERT_EQ(counters.started.size(), 6u);
    EXPECT_EQ(counters.started[2], "A\\");
    const std::vector<std::string> queued(counters.started.begin() + 3, counters.started.end());
    EXPECT_EQ(queued, (std::vector<std::string>{"A\\X\\", "A\\Y\\", "B\\"}))
        << "B was read before A's subdirectories";
}

// A job that names what the walk needs after it: a directory's subdirectories, read ahead
// before its siblings, down to where the walk stops.
TEST(ReadAhead, AJobNamesTheKeysThatComeRightAfterIt) {
    std::mutex mutex;
    std::vector<std::string> started;
    std::function<Pool::Job(std::string, int)> tree = [&](std::string key, int depth) {
        return [&, key, depth](Next& next) {
            {
                const std::lock_guard lock(mutex);
                started.push_back(key);
            }
            if (depth > 0) {
                for (const char* child : {"1\\", "2\\"})
                    next.push_back({key + child, tree(key + child, depth - 1)});
            }
            return "read " + key;
        };
    };
    Pool pool(3);
    Jobs top;
    for (const char* name : {"A\\", "B\\"})
        top.push_back({name, tree(name, 2)});
    pool.expect(std::move(top));
    // The walk's pre-order: each directory, then its subtree, then its next sibling.
    const std::vector<std::string> walk = {
        "A\\", "A\\1\\", "A\\1\\1\\", "A\\1\\2\\", "A\\2\\", "A\\2\\1\\", "A\\2\\2\\",
        "B\\", "B\\1\\", "B\\1\\1\\", "B\\1\\2\\", "B\\2\\", "B\\2\\1\\", "B\\2\\2\\"};
    for (const std::string& key : walk)
        EXPECT_EQ(pool.take(key), "read " + key);
    // Nothing below the depth the jobs were given.
    EXPECT_EQ(pool.take("A\\1\\1\\1\\"), std::nullopt);
    const std::lock_guard lock(mutex);
    EXPECT_LE(started.size(), walk.size());
}

TEST(ReadAhead, AKeyTheWalkPassesIsLetGo) {
    Counters counters;
    Pool pool(3);
    pool.expect(jobs_for({"A\\", "B\\", "C\\"}, counters));
    // The walk skipped A and B (a directory already walked under another name).
    EXPECT_EQ(pool.take("C\\"), "read C\\");
    EXPECT_EQ(pool.take("A\\"), std::nullopt);
    EXPECT_EQ(pool.take("B\\"), std::nullopt);
}

// Waits until every worker of `pool` waits for a job or is held inside one (`alive`): the pool
// then starts nothing more by itself. False after 10 s, so a pool that never settles fails
// rather than hangs.
bool settled(Pool& pool, const Counters& counters, std::size_t threads) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (pool.idle_workers() + static_cast<std::size_t>(counters.alive) != threads) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ReadAhead, TheWindowBoundsTheDirectoriesHeld) {
    constexpr std::size_t threads = 8;
    constexpr std::size_t window = 4;
    Counters counters;
    Gate gate;
    Pool pool(threads, window);
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i)
        keys.push_back(std::to_string(i));
    pool.expect(jobs_for(keys, counters, &gate));
    // Nothing is taken yet: the workers stop when the window is full. Held at the gate, the
    // jobs started stay running, so once every worker waits or runs one, the count is final.
    ASSERT_TRUE(settled(pool, counters, threads));
    EXPECT_EQ(counters.alive, static_cast<int>(window));
    gate.open();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(pool.take(keys[i]), "read " + keys[i]);
        // What was started and not taken stays within the window, at every moment.
        const std::lock_guard lock(counters.mutex);
        EXPECT_LE(counters.started.size() - (i + 1), window);
    }
}

TEST(ReadAhead, AFailureIsThrownWhereTheWalkReachesItsKey) {
    Pool pool(4);
    Jobs jobs;
    std::atomic<bool> failed_job_ran = false;
    jobs.push_back({"A\\", [](Next&) { return std::string("read A"); }});
    jobs.push_back({"B\\", [&](Next&) -> std::string {
                        failed_job_ran = true;
                        throw std::runtime_error("B cannot be read");
                    }});
    jobs.push_back({"C\\", [](Next&) { return std::string("read C"); }});
    pool.expect(std::move(jobs));
    while (!failed_job_ran)
        std::this_thread::sleep_for(1ms);
    // The failure waits: A comes first, whole.
    EXPECT_EQ(pool.take("A\\"), "read A");
    EXPECT_THROW(pool.take("B\\"), std::runtime_error);
    EXPECT_EQ(pool.take("C\\"), "read C");
}

TEST(ReadAhead, AJobNotStartedRunsOnTheWalksThread) {
    Counters counters;
    Gate gate;
    Pool pool(2, 1);
    pool.expect(jobs_for({"A\\"}, counters, &gate));
    while (counters.alive == 0)
        std::this_thread::sleep_for(1ms);
    pool.expect(jobs_for({"B\\"}, counters));
    // B waits for room in the window; the walk, past A, reads B itself. A is let go once B
    // has started (or after a while, so a walk that waits for a worker fails rather than
    // hangs): a worker freed earlier could take B first.
    std::thread opener([&] {
        {
            std::unique_lock lock(counters.mutex);
            counters.started_more.wait_for(lock, 2s, [&] { return counters.started.size() == 2; });
        }
        gate.open();
    });
    EXPECT_EQ(pool.take("B\\"), "read B\\");
    opener.join();
    const std::lock_guard lock(counters.mutex);
    ASSERT_EQ(counters.threads.size(), 2u);
    EXPECT_EQ(counters.threads[1], std::this_thread::get_id());
}

TEST(ReadAhead, TheWalkWaitingForAWorkerReadsTheNextKeyMeanwhile) {
    Counters counters;
    Gate gate;
    Pool pool(2);
    // Both workers held at the gate, with A and B; C waits for a worker.
    Jobs jobs = jobs_for({"A\\", "B\\"}, counters, &gate);
    for (Pool::Next& next : jobs_for({"C\\"}, counters))
        jobs.push_back(std::move(next));
    pool.expect(std::move(jobs));
    while (counters.alive < 2)
        std::this_thread::sleep_for(1ms);
    std::thread opener([&] {
        // Opened once C has been read (or after a while, so a walk that only waits fails
        // rather than hangs): the walk cannot have read C after A came.
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        while (counters.runs == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
        gate.open();
    });
    // The walk waits for A, which a worker reads, and reads C meanwhile on its own thread.
    EXPECT_EQ(pool.take("A\\"), "read A\\");
    opener.join();
    EXPECT_EQ(pool.take("B\\"), "read B\\");
    EXPECT_EQ(pool.take("C\\"), "read C\\");
    const std::lock_guard lock(counters.mutex);
    ASSERT_EQ(counters.started.size(), 3u);
    EXPECT_EQ(counters.started[2], "C\\");
    EXPECT_EQ(counters.threads[2], std::this_thread::get_id());
}

TEST(ReadAhead, NoThreadOutlivesThePool) {
    Counters counters;
    Gate gate;
    std::thread opener;
    {
        Pool pool(8);
        pool.expect(jobs_for({"A\\", "B\\", "C\\", "D\\"}, counters, &gate));
        while (counters.alive < 4)
            std::this_thread::sleep_for(1ms);
        // The scan ends (a failure, Ctrl-C) with jobs running and others queued: leaving the
        // scope waits for the running jobs and drops the rest.
        opener = std::thread([&] {
            std::this_thread::sleep_for(30ms);
            gate.open();
        });
    }
    EXPECT_EQ(counters.alive, 0);
    EXPECT_GE(counters.runs, 4);
    opener.join();
}

} // namespace
} // namespace morvile
