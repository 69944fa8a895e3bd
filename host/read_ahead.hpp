// Reading a scan's directories ahead on other threads, in the order the walk will need them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvile {

// At most this many threads read ahead, however many cores there are: past it the disk, not
// the cores, sets the pace, and every thread holds a directory in memory.
inline constexpr std::size_t read_ahead_most_threads = 8;
// Directories read ahead and not yet reached by the walk, at most: what bounds the memory.
inline constexpr std::size_t read_ahead_window = 32;

// The threads that read a host drive ahead of the walk: `setting` (MORVILE_THREADS) when it is
// a number from 1 up, else one per core this process may run on; at most
// `read_ahead_most_threads`. 1 is the serial walk: the walk reads every directory itself, on
// its own thread, and no thread is started.
std::size_t read_ahead_threads(const char* setting);

// Starts a thread with every signal held back, so an interrupt reaches the walk's thread.
std::thread start_quiet_thread(std::function<void()> body);

// Jobs read ahead on a pool of threads, each under a key, taken back by the walk in the order
// it reaches them. The walk tells which keys it needs next (`expect`); a key expected later
// comes first, as a walk in pre-order goes down before it goes on. At most `window` jobs are
// running or finished and not yet taken, so the memory stays that of a few directories. A
// job's failure (an exception) is kept with it and thrown where the walk takes that key, as if
// the walk had run the job itself at that point. The threads end with the pool: none outlives
// the scan.
template <typename Result> class ReadAhead {
public:
    using Job = std::function<Result()>;

    // No thread for 0 or 1: the walk then runs every job itself, when it takes it.
    explicit ReadAhead(std::size_t threads, std::size_t window = read_ahead_window)
        : threads_wanted_(threads > 1 ? threads : 0), window_(window > 0 ? window : 1) {}

    ~ReadAhead() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            order_.clear();
            by_key_.clear();
        }
        work_.notify_all();
        // A job running finishes first: each is one directory, read in bounded time.
        for (std::thread& thread : threads_)
            thread.join();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    bool reads_ahead() const { return threads_wanted_ > 0; }

    // The walk will take these keys next, in this order, before any key expected earlier.
    void expect(std::vector<std::pair<std::string, Job>> jobs) {
        if (!reads_ahead() || jobs.empty())
            return;
        {
            const std::lock_guard lock(mutex_);
            auto at = order_.begin();
            for (auto& [key, job] : jobs) {
                if (by_key_.contains(key))
                    continue;
                auto slot = std::make_shared<Slot>();
                slot->key = key;
                slot->job = std::move(job);
                const auto placed = order_.insert(at, slot);
                by_key_.emplace(std::move(key), placed);
                at = std::next(placed);
            }
            if (threads_.empty())
                start_threads();
        }
        work_.notify_all();
    }

    // The outcome of the job expected under `key`: waits while a worker runs it, and runs it on
    // this thread when no worker has started it. nullopt when nothing is expected under `key`:
    // the caller then reads it itself. Every key expected before it is let go, as the walk has
    // gone past it.
    std::optional<Result> take(std::string_view key) {
        std::unique_lock lock(mutex_);
        const auto found = by_key_.find(std::string(key));
        if (found == by_key_.end())
            return std::nullopt;
        const auto place = found->second;
        std::shared_ptr<Slot> slot = *place;
        for (auto passed = order_.begin(); passed != place;)
            passed = forget(passed, Fate::dropped);
        forget(place, Fate::taken);
        if (slot->state == State::queued) {
            lock.unlock();
            // Not started: the walk reads it now, as it would without the pool.
            return slot->job();
        }
        taken_.wait(lock, [&] { return slot->state == State::done; });
        if (slot->error)
            std::rethrow_exception(slot->error);
        return std::move(slot->result);
    }

private:
    enum class State { queued, running, done };
    struct Slot {
        std::string key;
        Job job;
        State state = State::queued;
        std::optional<Result> result;
        std::exception_ptr error;
        // Out of the order: taken by the walk, or dropped when the walk went past it.
        std::optional<bool> kept;
    };
    using Order = std::list<std::shared_ptr<Slot>>;
    enum class Fate { taken, dropped };

    // Takes a slot out of the order. A job done leaves the window now; a job running keeps
    // its room in it until its worker has finished.
    typename Order::iterator forget(typename Order::iterator place, Fate fate) {
        const std::shared_ptr<Slot> slot = *place;
        slot->kept = fate == Fate::taken;
        by_key_.erase(slot->key);
        const auto next = order_.erase(place);
        if (slot->state == State::done) {
            --held_;
            if (fate == Fate::dropped)
                slot->result.reset();
            work_.notify_one();
        }
        return next;
    }

    void start_threads() {
        threads_.reserve(threads_wanted_);
        for (std::size_t i = 0; i < threads_wanted_; ++i)
            threads_.push_back(start_quiet_thread([this] { work(); }));
    }

    std::shared_ptr<Slot> next_job() {
        if (held_ >= window_)
            return nullptr;
        for (const auto& slot : order_) {
            if (slot->state == State::queued)
                return slot;
        }
        return nullptr;
    }

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            std::shared_ptr<Slot> slot;
            work_.wait(lock, [&] { return stopping_ || (slot = next_job()) != nullptr; });
            if (stopping_)
                return;
            slot->state = State::running;
            ++held_;
            Job job = std::move(slot->job);
            lock.unlock();
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(job());
            } catch (...) {
                error = std::current_exception();
            }
            job = nullptr;
            lock.lock();
            slot->result = std::move(result);
            slot->error = error;
            slot->state = State::done;
            if (slot->kept) {
                // Out of the order already: the walk waits for it, or has gone past it.
                --held_;
                if (!*slot->kept)
                    slot->result.reset();
                work_.notify_one();
            }
            taken_.notify_all();
        }
    }

    const std::size_t threads_wanted_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable taken_;
    Order order_;
    std::unordered_map<std::string, typename Order::iterator> by_key_;
    std::size_t held_ = 0; // running, or done and still in the order
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace morvile
