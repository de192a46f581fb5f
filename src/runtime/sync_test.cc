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

TEST(WakeSignal, StoresExactlyOnePermit) {
  WakeSignal signal;
  EXPECT_FALSE(signal.take()) << "no permit at the start";
  signal.notify();
  signal.notify();
  EXPECT_TRUE(signal.take());
  EXPECT_FALSE(signal.take()) << "two notifies store one permit";
}

TEST(WakeSignal, CloseDropsThePermitAndIgnoresLaterSignals) {
  WakeSignal signal;
  signal.notify();
  signal.close();
  EXPECT_TRUE(signal.closed());
  EXPECT_FALSE(signal.take());
  signal.notify();
  EXPECT_FALSE(signal.take()) << "a closed signal stores nothing";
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
      EXPECT_TRUE(signal.take());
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

// Signals from many threads at once: the observer runs exactly once per stored permit.
TEST(WakeSignal, ConcurrentSignalsStoreOnePermitEach) {
  WakeSignal signal;
  std::atomic<int> calls{0};
  signal.set_observer([&] { ++calls; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) signal.notify();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(signal.take());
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
