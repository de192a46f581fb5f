// Locked<T>: a value with its own lock, for shared state that keeps one lock per field.
//
//   Locked<std::string> user_agent;
//   user_agent.with([&](std::string& ua) { ua = reported; });
//   std::string copy = user_agent.with([](const std::string& ua) { return ua; });
//
// Hold the lock only for the work on the value itself: copy what you need out and release it.
// Never hold it across a wait (a channel, a one-shot reply, a WakeSignal, a sleep) or a
// network request, and never take a second Locked while holding one unless that nesting order
// is the one documented for those two fields.
#pragma once

#include <concepts>
#include <functional>
#include <mutex>
#include <utility>

namespace kestrin::runtime {

template <class T>
class Locked {
 public:
  // Access to the value while a lock() guard lives; move-only.
  template <class U>
  class [[nodiscard]] Guard {
   public:
    U& operator*() const noexcept { return *value_; }
    U* operator->() const noexcept { return value_; }

   private:
    friend class Locked;
    Guard(std::unique_lock<std::mutex> lock, U& value) : lock_(std::move(lock)), value_(&value) {}

    std::unique_lock<std::mutex> lock_;
    U* value_;
  };

  Locked() requires std::default_initializable<T>
  = default;
  template <class... Args>
  requires std::constructible_from<T, Args...>
  explicit Locked(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Locked(T value) : value_(std::move(value)) {}

  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs f(value) under the lock and returns what f returns, by value: a reference result is
  // copied before the lock is released, so nothing that points into the value escapes the lock.
  // (The return type is deduced in the body so that a generic lambda such as
  // `[](auto& v) { ... }` is only ever instantiated for the overload actually called.)
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::invoke(std::forward<F>(f), value_);
  }
  template <class F>
  auto with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::invoke(std::forward<F>(f), value_);
  }

  // Takes the lock until the returned guard is destroyed.
  Guard<T> lock() { return Guard<T>(std::unique_lock(mutex_), value_); }
  Guard<const T> lock() const { return Guard<const T>(std::unique_lock(mutex_), value_); }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace kestrin::runtime
