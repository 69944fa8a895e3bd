// The one shape of what a host call gives back: its value, or the errno of its failure.
#pragma once

#include <cerrno>
#include <utility>

namespace morvile {

// A call's value, or the errno that stopped it. A call that moves bytes and can stop part way
// (a read going on after short reads) fails with what it moved before the failure, so the
// caller is told both: `value()` is then the part done. Every other failure has a value-less
// default for `value()`.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {} // a plain value is a success
    // A failure always carries an errno; one of 0 would read as a success, so it is EIO.
    static Result failed(int error, T done_before = T{}) {
        Result result(std::move(done_before));
        result.error_ = error != 0 ? error : EIO;
        return result;
    }

    bool ok() const { return error_ == 0; }
    explicit operator bool() const { return ok(); }
    // 0 on success.
    int error() const { return error_; }
    // The value; after a failure, what the call did before it.
    const T& value() const { return value_; }

private:
    T value_{};
    int error_ = 0;
};

// A call that gives nothing but whether it worked.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    static Result failed(int error) {
        Result result;
        result.error_ = error != 0 ? error : EIO;
        return result;
    }
    // The result of a call that returns -1 and sets errno on failure.
    static Result of_call(int returned) { return returned == -1 ? failed(errno) : Result(); }

    bool ok() const { return error_ == 0; }
    explicit operator bool() const { return ok(); }
    int error() const { return error_; }

private:
    int error_ = 0;
};

} // namespace morvile
