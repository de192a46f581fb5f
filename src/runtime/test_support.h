// Helpers shared by the runtime's tests only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kestrin::runtime::testing {

// A generous bound for waits that should end almost at once; reaching it means a bug, and the
// test fails instead of hanging.
inline constexpr std::chrono::seconds kPatience{10};

// Counts events from any thread; the test thread waits, within kPatience, until enough arrived.
class Countdown {
 public:
  explicit Countdown(std::size_t count) : left_(count) {}

  void arrive() {
    std::lock_guard lock(mutex_);
    if (left_ > 0 && --left_ == 0) done_.notify_all();
  }

  // True when every expected event arrived in time.
  bool wait() {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, kPatience, [this] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t left_;
};

}  // namespace kestrin::runtime::testing
