// A report file in memory whose writes go as a script says, for the report writer's tests and
// its fuzzer.
#pragma once

#include "host/report_writer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <limits>
#include <string>

namespace morvile::testing {

// Each write takes the next step of the script (past its end, writes take everything): it may
// take fewer bytes than given, fail, or find another writer's text added just before or just
// after it, as a run that does not take the lock would add it.
class MemoryReportStorage final : public ReportStorage {
public:
    struct Write {
        std::size_t most = std::numeric_limits<std::size_t>::max();
        int error = 0; // fails with this errno and takes nothing
        std::string before;
        std::string after;
    };

    std::string content;
    std::deque<Write> script;
    int size_error = 0;
    int read_error = 0;
    int truncate_error = 0;
    bool lock_free = true; // whether the lock can be had
    bool locked = false;
    int changes_without_lock = 0; // writes and cuts made while the lock was not held
    int appends = 0;
    int locks = 0; // times the lock was asked for

    Result<Appended> append(std::string_view bytes) override {
        Write step;
        if (!script.empty()) {
            step = std::move(script.front());
            script.pop_front();
        }
        ++appends;
        content += step.before;
        if (!locked)
            ++changes_without_lock;
        if (step.error != 0) {
            content += step.after;
            return Result<Appended>::failed(step.error);
        }
        const std::size_t taken = std::min(step.most, bytes.size());
        content.append(bytes.substr(0, taken));
        const auto end = static_cast<std::int64_t>(content.size());
        content += step.after;
        return Appended{taken, end};
    }

    Result<std::int64_t> size() override {
        if (size_error != 0)
            return Result<std::int64_t>::failed(size_error);
        return static_cast<std::int64_t>(content.size());
    }

    Result<std::size_t> read_at(std::int64_t offset, std::span<char> into) override {
        if (read_error != 0)
            return Result<std::size_t>::failed(read_error);
        const auto at = static_cast<std::size_t>(offset);
        if (at >= content.size())
            return std::size_t{0};
        const std::size_t count = std::min(into.size(), content.size() - at);
        std::memcpy(into.data(), content.data() + at, count);
        return count;
    }

    Result<void> truncate(std::int64_t length) override {
        if (truncate_error != 0)
            return Result<void>::failed(truncate_error);
        if (!locked)
            ++changes_without_lock;
        content.resize(static_cast<std::size_t>(length));
        return {};
    }

    bool lock() override {
        ++locks;
        if (!lock_free)
            return false;
        locked = true;
        return true;
    }
    void unlock() override { locked = false; }
};

} // namespace morvile::testing
