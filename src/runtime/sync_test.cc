// WakeSignal and Locked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/locked.h"
#include "runtime/wake_signal.h"

namespace kestrin::runtime {
namespace {

using namespace std::chrono_literals;

TEST(WakeSignal, StoresExactlyOnePermit) {
  WakeSignal signal;
  EXPECT_FALSE(signal.wait_for(0ms)) << "no permit at the start";
  signal.notify();
  signal.notify();
  EXPECT_TRUE(signal.wait_for(0ms));
  EXPECT_FALSE(signal.wait_for(0ms)) << "two notifies store one permit";
  signal.notify();
  EXPECT_TRUE(signal.wait()) << "a stored permit ends a wait without limit at once";
}

TEST(WakeSignal, WaitForTimesOutWithoutAPermit) {
  WakeSignal signal;
  const auto start = Clock::now();
  EXPECT_FALSE(signal.wait_for(20ms));
  EXPECT_GE(Clock::now() - start, 20ms) << "the wait must not end before its time";
}

TEST(WakeSignal, NotifyWakesABlockedWaiter) {
  WakeSignal signal;
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken = signal.wait_for(Clock::duration::max()); });
  signal.notify();
  waiter.join();
  EXPECT_TRUE(woken.load());
  EXPECT_FALSE(signal.wait_for(0ms)) << "the waiter took the permit";
}

TEST(WakeSignal, CloseWakesEveryWaiterAndEndsLaterWaits) {
  WakeSignal signal;
  std::atomic<int> woken_true{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      const bool got = i == 0 ? signal.wait() : signal.wait_for(Clock::duration::max());
      if (got) ++woken_true;
    });
  }
  signal.close();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken_true.load(), 0);
  EXPECT_TRUE(signal.closed());

  signal.notify();
  EXPECT_FALSE(signal.wait_for(0ms)) << "a closed signal stores nothing";
  EXPECT_FALSE(signal.wait());
}

// The observer lets a timer-driven task start at once: it runs after each notify that stores
// the permit, and may take it; a notify while the permit is still stored calls nobody.
TEST(WakeSignal, ObserverIsCalledForEachStoredPermit) {
  WakeSignal signal;
  int calls = 0;
  bool take = true;
  signal.set_observer([&] {
    ++calls;
    if (take) {
      EXPECT_TRUE(signal.wait_for(std::chrono::milliseconds(0)));
    }
  });
  signal.notify();
  signal.notify();
  EXPECT_EQ(calls, 2);
  take = false;
  signal.notify();
  signal.notify();  // stored already
  EXPECT_EQ(calls, 3);
  signal.close();
  signal.notify();
  EXPECT_EQ(calls, 3);
}

TEST(Locked, ConcurrentIncrementsAreNotLost) {
  Locked<long> counter(0L);
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (t % 2 == 0) {
          counter.with([](long& n) { ++n; });
        } else {
          auto guard = counter.lock();
          ++*guard;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.with([](const long& n) { return n; }), long{kThreads} * kEach);
}

TEST(Locked, WithReturnsWhatTheFunctionReturns) {
  Locked<std::vector<std::string>> names(std::in_place, 2u, std::string("a"));
  const std::size_t size = names.with([](std::vector<std::string>& v) {
    v.push_back("b");
    return v.size();
  });
  EXPECT_EQ(size, 3u);
  {
    auto guard = names.lock();
    EXPECT_EQ(guard->back(), "b");
    // Assigned a std::string, not a literal: GCC 12 warns wrongly (-Wrestrict, GCC bug 105329)
    // about assigning a short literal to a string in optimised builds.
    (*guard)[0] = std::string("z");
  }
  // A reference result comes back as a copy taken under the lock.
  auto first = names.with([](auto& v) -> std::string& { return v.front(); });
  static_assert(std::is_same_v<decltype(first), std::string>);
  names.with([](auto& v) { v.front() = std::string("y"); });  // generic lambda on a mutable Locked
  EXPECT_EQ(first, "z");
  const auto& read_only = names;
  EXPECT_EQ(read_only.with([](const auto& v) { return v.front(); }), "y");
  EXPECT_EQ(read_only.lock()->size(), 3u);
}

}  // namespace
}  // namespace kestrin::runtime
