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

// Starts a thread with every signal held back, so an interrupt reaches the walk's thread;
// nullopt when the system starts none (a limit on the user's processes reached).
std::optional<std::thread> start_quiet_thread(std::function<void()> body);

// Jobs read ahead on a pool of threads, each under a key, taken back by the walk in the order
// it reaches them. The walk tells which keys it needs next (`expect`); a key expected later
// comes first, as a walk in pre-order goes down before it goes on. A job may name the keys that
// the walk will need right after its own (a directory's subdirectories), which are then read
// ahead too, so the threads keep ahead of the walk on their own. At most `window` jobs are
// running or finished and not yet taken, so the memory stays that of a few directories. A
// job's failure (an exception) is kept with it and thrown where the walk takes that key, as if
// the walk had run the job itself at that point. The walk, waiting for a key a worker is still
// reading, runs the next job queued meanwhile. The threads end with the pool: none outlives
// the scan.
template <typename Result> class ReadAhead {
public:
    struct Next;
    // A job fills `next` with the keys the walk will need right after its own, when it knows.
    using Job = std::function<Result(std::vector<Next>& next)>;
    struct Next {
        std::string key;
        Job job;
    };

    // No thread for 0 or 1: the walk then runs every job itself, when it takes it.
    explicit ReadAhead(std::size_t threads, std::size_t window = read_ahead_window)
        : threads_wanted_(threads > 1 ? threads : 0), window_(window > 0 ? window : 1),
          resume_at_(window_ - window_ / 4) {}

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

    // The workers waiting for a job. Once every worker waits or is inside a job, nothing more
    // starts until the walk takes a key or expects more: a test waits for that state.
    std::size_t idle_workers() {
        const std::lock_guard lock(mutex_);
        return idle_;
    }

    // The walk will take these keys next, in this order, before any key expected earlier. A
    // key already expected keeps its place.
    void expect(std::vector<Next> jobs) {
        if (!reads_ahead() || jobs.empty())
            return;
        std::size_t added = 0;
        {
            const std::lock_guard lock(mutex_);
            if (!started_)
                start_threads();
            added = place(order_.begin(), jobs);
        }
        wake(added);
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
        const auto at = found->second;
        std::shared_ptr<Slot> slot = *at;
        bool room = false;
        for (auto passed = order_.begin(); passed != at;)
            passed = forget(passed, Fate::dropped, room);
        forget(at, Fate::taken, room);
        if (slot->state == State::queued) {
            --queued_;
            lock.unlock();
            if (room)
                work_.notify_all();
            // Not started: the walk reads it now, as it would without the pool, and what comes
            // after it is read ahead from here.
            std::vector<Next> next;
            Result result = slot->job(next);
            std::size_t added = 0;
            {
                const std::lock_guard again(mutex_);
                if (!stopping_)
                    added = place(order_.begin(), next);
            }
            wake(added);
            return result;
        }
        if (room) {
            lock.unlock();
            work_.notify_all();
            lock.lock();
        }
        // A worker reads it: the walk reads what comes after it meanwhile, rather than wait
        // with a core idle, as on a machine of two cores, where the walk and the workers
        // share them.
        while (slot->state == State::running) {
            if (const std::shared_ptr<Slot> other = next_job()) {
                run(lock, other);
                continue;
            }
            ++slot->waiting;
            taken_.wait(lock, [&] { return slot->state == State::done; });
            --slot->waiting;
        }
        lock.unlock();
        if (slot->error)
            std::rethrow_exception(slot->error);
        return std::move(slot->result);
    }

private:
    enum class State { queued, running, done };
    // What became of a slot taken out of the order.
    enum class Fate { taken, dropped };
    struct Slot {
        std::string key;
        Job job;
        State state = State::queued;
        std::optional<Result> result;
        std::exception_ptr error;
        // Out of the order: taken by the walk, or dropped when the walk went past it; none while
        // it is in the order.
        std::optional<Fate> fate;
        int waiting = 0;
    };
    using Order = std::list<std::shared_ptr<Slot>>;

    // Puts the jobs before `at`, in their order, leaving out keys already there; how many.
    std::size_t place(typename Order::iterator at, std::vector<Next>& jobs) {
        std::size_t added = 0;
        for (Next& next : jobs) {
            if (by_key_.contains(next.key))
                continue;
            auto slot = std::make_shared<Slot>();
            slot->key = next.key;
            slot->job = std::move(next.job);
            const auto placed = order_.insert(at, std::move(slot));
            by_key_.emplace(std::move(next.key), placed);
            ++queued_;
            ++added;
        }
        return added;
    }

    // Wakes idle workers for `jobs` new jobs; a waking costs the waker more than the sleeper.
    void wake(std::size_t jobs) {
        for (std::size_t i = 0; i < jobs && i < threads_wanted_; ++i)
            work_.notify_one();
    }

    // Takes a slot out of the order. A job done leaves the window now; a job running keeps
    // its room in it until its worker has finished. `room` turns true when the window opens
    // far enough for workers stopped by it to go on.
    typename Order::iterator forget(typename Order::iterator at, Fate fate, bool& room) {
        const std::shared_ptr<Slot> slot = *at;
        slot->fate = fate;
        by_key_.erase(slot->key);
        const auto next = order_.erase(at);
        if (slot->state == State::queued && fate == Fate::dropped)
            --queued_;
        if (slot->state == State::done) {
            if (fate == Fate::dropped)
                slot->result.reset();
            release(room);
        }
        return next;
    }

    void release(bool& room) {
        if (held_-- == resume_at_ && idle_ > 0 && queued_ > 0)
            room = true;
    }

    // As many workers as the system gives, up to the number wanted, once. With fewer the pool
    // reads ahead on those; with none, the walk runs every job itself where it takes it, so the
    // scan is that of the serial walk.
    void start_threads() {
        started_ = true;
        threads_.reserve(threads_wanted_);
        for (std::size_t i = 0; i < threads_wanted_; ++i) {
            auto thread = start_quiet_thread([this] { work(); });
            if (!thread)
                break;
            threads_.push_back(std::move(*thread));
        }
    }

    std::shared_ptr<Slot> next_job() {
        if (held_ >= window_ || queued_ == 0)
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
            std::shared_ptr<Slot> slot = next_job();
            if (!slot && !stopping_) {
                ++idle_;
                work_.wait(lock, [&] { return stopping_ || (slot = next_job()) != nullptr; });
                --idle_;
            }
            if (stopping_)
                return;
            run(lock, slot);
        }
    }

    // Runs a job queued in the order on this thread, `lock` held before and after, and keeps
    // its outcome in its slot.
    void run(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Slot>& slot) {
        slot->state = State::running;
        --queued_;
        ++held_;
        Job job = std::move(slot->job);
        lock.unlock();
        std::optional<Result> result;
        std::exception_ptr error;
        std::vector<Next> next;
        try {
            result.emplace(job(next));
        } catch (...) {
            error = std::current_exception();
            next.clear();
        }
        job = nullptr;
        lock.lock();
        slot->result = std::move(result);
        slot->error = error;
        slot->state = State::done;
        bool room = false;
        std::size_t added = 0;
        if (!slot->fate) {
            // Still ahead of the walk: what the walk needs after it comes right after it.
            const auto at = by_key_.find(slot->key);
            if (at != by_key_.end() && !stopping_)
                added = place(std::next(at->second), next);
        } else {
            // Out of the order already: the walk waits for it, or has gone past it.
            if (*slot->fate == Fate::taken && !stopping_)
                added = place(order_.begin(), next);
            if (*slot->fate == Fate::dropped)
                slot->result.reset();
            release(room);
        }
        const bool waited_for = slot->waiting > 0;
        lock.unlock();
        if (waited_for)
            taken_.notify_all();
        // This thread takes one of the new jobs itself.
        if (added > 1)
            wake(added - 1);
        if (room)
            work_.notify_all();
        lock.lock();
    }

    const std::size_t threads_wanted_;
    const std::size_t window_;
    // Workers stopped by a full window go on once it is this full again, not at every take.
    const std::size_t resume_at_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable taken_;
    Order order_;
    std::unordered_map<std::string, typename Order::iterator> by_key_;
    std::size_t held_ = 0;   // running, or done and not yet let go
    std::size_t queued_ = 0; // in the order, not started
    std::size_t idle_ = 0;   // workers waiting for a job
    bool stopping_ = false;
    bool started_ = false;
    std::vector<std::thread> threads_;
};

} // namespace morvile
