#pragma once
// UnfairLock: a plain mutex with a scoped `withLock`.
// PropertyLock<Value>: a value whose every read, write and compound update happens under its own lock.
#include "Platform/Foundation/Json.h"

#include <mutex>
#include <type_traits>
#include <utility>

namespace quarnel {

class UnfairLock {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    // Runs the body under the lock; an exception of the body is passed on after the lock is released.
    template <typename F>
    decltype(auto) withLock(F&& body) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(body)();
    }

private:
    std::mutex mutex_;
};

template <typename Value>
class PropertyLock {
public:
    PropertyLock() = default;
    PropertyLock(Value value) : value_(std::move(value)) {} // NOLINT: stands in for the bare value
    // A copy gets its own lock and a copy of the value.
    PropertyLock(const PropertyLock& other) : value_(other.get()) {}
    PropertyLock& operator=(const PropertyLock& other) {
        if (this != &other) set(other.get());
        return *this;
    }
    PropertyLock& operator=(Value value) {
        set(std::move(value));
        return *this;
    }

    Value get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }
    operator Value() const { return get(); } // NOLINT
    void set(Value value) {
        {
            std::lock_guard guard(mutex_);
            std::swap(value_, value);
        }
        // the replaced value is released outside the lock
    }
    // Compound update in one lock hold, so a concurrent write cannot be lost between read and write-back.
    // The body must not touch this property again.
    template <typename F>
    decltype(auto) modify(F&& body) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(body)(value_);
    }

private:
    mutable std::mutex mutex_;
    Value value_{};
};

// A guarded property stands in JSON exactly as the bare value.
template <typename BasicJson, typename Value>
void to_json(BasicJson& j, const PropertyLock<Value>& p) {
    j = p.get();
}
template <typename BasicJson, typename Value>
void from_json(const BasicJson& j, PropertyLock<Value>& p) {
    p.set(j.template get<Value>());
}

} // namespace quarnel
