// What a disk-format decoder gives: its result, or the reason the file cannot be read.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace morvile {

// The reason is one short phrase, written after the file's name on the one line a drive that
// is not ready leaves on standard error.
template <typename T> class [[nodiscard]] Decoded {
public:
    Decoded(T value) : state_(std::move(value)) {}
    static Decoded failure(std::string reason) { return Decoded(Reason{std::move(reason)}); }

    explicit operator bool() const { return std::holds_alternative<T>(state_); }
    T& operator*() { return std::get<T>(state_); }
    const T& operator*() const { return std::get<T>(state_); }
    T* operator->() { return &std::get<T>(state_); }
    const T* operator->() const { return &std::get<T>(state_); }
    const std::string& reason() const { return std::get<Reason>(state_).text; }

private:
    struct Reason {
        std::string text;
    };
    explicit Decoded(Reason reason) : state_(std::move(reason)) {}

    std::variant<T, Reason> state_;
};

} // namespace morvile
