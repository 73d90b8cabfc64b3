#pragma once
// A value behind its own lock: the slots of the core state that commands, the page's polling and
// the background threads share. Share a slot with std::shared_ptr; everyone who holds it sees the
// same value.
//
// A holder that leaves by an exception releases the lock on the way out, so the next caller takes
// it as usual and sees whatever the holder left.

#include <mutex>
#include <type_traits>
#include <utility>

namespace sorvenda::ports {

template <class T>
class Slot {
  public:
    Slot() = default;
    explicit Slot(T initial) : value_(std::move(initial)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Access to the value for as long as the guard lives.
    class Guard {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend class Slot;
        Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }

    // Runs `f(T&)` under the lock and answers what it answers.
    template <class F>
    decltype(auto) with(F&& f) {
        std::scoped_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

  private:
    std::mutex mutex_;
    T value_{};  // guarded by mutex_
};

}  // namespace sorvenda::ports
