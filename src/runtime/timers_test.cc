/*
 * Checks Timers on top of a real ThreadPool: firing order, cancelling, shutdown, and the release
 * of tasks that do not run. Timers keeps a reference to its pool, so each test declares the pool
 * first and the timers are destroyed before it. Delays are a few milliseconds where a timer should
 * come due, and ten minutes or more where it must still be pending. A shared_ptr captured by a
 * task shows through its use count whether that task still exists.
 */
#include "runtime/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/test_support.h"
#include "runtime/thread_pool.h"

namespace kestrin::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Countdown;
using testing::kPatience;

// Waits, within kPatience, until only the test holds `owned`: whatever task held it has been
// destroyed.
bool released(const std::shared_ptr<int>& owned) {
  const auto give_up = Clock::now() + kPatience;
  // Polled because nothing signals the release: the last other reference may go away on the timer
  // thread.
  while (owned.use_count() > 1) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Timers, FireInDeadlineOrderNotSettingOrder) {
  ThreadPool pool(1);  // one worker runs the tasks in the order the timer thread posts them
  Timers timers(pool);
  std::mutex mutex;
  std::vector<std::string> fired;
  Countdown done(5);
  auto record = [&](std::string name) {
    // `name` is copied into the task, since record()'s own argument is gone long before the timer
    // fires.
    return [&, name] {
      {
        std::lock_guard lock(mutex);
        fired.push_back(name);
      }
      done.arrive();
    };
  };
  ASSERT_TRUE(timers.after(40ms, record("40ms")));
  ASSERT_TRUE(timers.after(10ms, record("10ms")));
  ASSERT_TRUE(timers.after(-5ms, record("past")));
  ASSERT_TRUE(timers.after(25ms, record("25ms")));
  ASSERT_TRUE(timers.after(0ms, record("now")));
  ASSERT_TRUE(done.wait());
  std::lock_guard lock(mutex);
  // "past" and "now" are both due at once; of two due timers the one set first goes first.
  EXPECT_EQ(fired, (std::vector<std::string>{"past", "now", "10ms", "25ms", "40ms"}));
}

TEST(Timers, LaterSetEarlierTimerIsNotHeldUpByAFarOne) {
  ThreadPool pool(1);
  Timers timers(pool);
  auto far_owned = std::make_shared<int>(0);
  std::atomic<bool> far_ran{false};
  ASSERT_TRUE(timers.after(1h, [far_owned, &far_ran] { far_ran = true; }));
  Countdown near(1);
  // The timer thread may already be sleeping towards the one-hour deadline. This timer becomes the
  // first key in the map, so after() wakes the thread to shorten its sleep.
  ASSERT_TRUE(timers.after(1ms, [&] { near.arrive(); }));
  EXPECT_TRUE(near.wait());
  timers.shutdown();
  EXPECT_FALSE(far_ran.load());
  EXPECT_EQ(far_owned.use_count(), 1);
}

TEST(Timers, CancelledTimerNeverRuns) {
  ThreadPool pool(1);
  Timers timers(pool);
  auto owned = std::make_shared<int>(0);
  std::atomic<bool> cancelled_ran{false};
  auto cancelled = timers.after(10ms, [owned, &cancelled_ran] { cancelled_ran = true; });
  ASSERT_TRUE(cancelled);
  Countdown later(1);
  auto kept = timers.after(30ms, [&] { later.arrive(); });
  ASSERT_TRUE(kept);
  EXPECT_NE(*cancelled, *kept);

  EXPECT_TRUE(timers.cancel(*cancelled));
  // cancel() destroys the task before it returns, so the count can be checked without waiting.
  EXPECT_EQ(owned.use_count(), 1) << "a cancelled task is destroyed at once";
  EXPECT_FALSE(timers.cancel(*cancelled)) << "a second cancel finds nothing";
  // Ids count up from 1 and two timers were set here, so `*kept + 1000` is 1002, which names no
  // timer.
  EXPECT_FALSE(timers.cancel(*kept + 1000)) << "unknown id";

  // The kept timer is due 20ms after the cancelled one and shares its single worker, so a
  // cancelled task that still fired would have run by now.
  ASSERT_TRUE(later.wait());
  EXPECT_FALSE(cancelled_ran.load());
  // The timer thread erases the id before it posts the task, so cancel() no longer finds it.
  EXPECT_FALSE(timers.cancel(*kept)) << "a timer already handed to the pool cannot be cancelled";
}

TEST(Timers, ShutdownDropsFarTimersWithoutWaitingForThem) {
  ThreadPool pool(1);
  Timers timers(pool);
  auto owned = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  ASSERT_TRUE(timers.after(601s, [owned, &ran] { ++ran; }));
  // The largest delay saturates instead of overflowing the clock.
  ASSERT_TRUE(timers.after(Clock::duration::max(), [owned, &ran] { ++ran; }));
  timers.shutdown();  // would hang for ten minutes if the timer thread slept them out
  timers.shutdown();  // idempotent
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(owned.use_count(), 1);

  EXPECT_FALSE(timers.after(0ms, [owned, &ran] { ++ran; }));
  EXPECT_EQ(owned.use_count(), 1);
  EXPECT_FALSE(timers.after(0ms, Task{}));
}

// With a single worker, a pending timer that occupied it would keep the posted task from running.
TEST(Timers, PendingTimersDoNotHoldAWorker) {
  ThreadPool pool(1);
  Timers timers(pool);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(timers.after(1h, [] {}));
  Countdown posted(1);
  ASSERT_TRUE(pool.post([&] { posted.arrive(); }));
  EXPECT_TRUE(posted.wait());
}

TEST(Timers, DueTaskRefusedByAStoppedPoolIsDropped) {
  ThreadPool pool(1);
  Timers timers(pool);
  pool.shutdown();
  auto owned = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(timers.after(0ms, [owned, &ran] { ran = true; }));
  // The timer thread drops the task when post() refuses it, some time after after() has returned,
  // hence a bounded wait and not a direct check of the count.
  EXPECT_TRUE(released(owned));
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace kestrin::runtime
