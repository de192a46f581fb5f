/*
 * Exercises ThreadPool through its public calls with real threads: how many tasks run at once, in
 * what order, which ones post() refuses, and what shutdown() waits for, drops and releases. Tasks
 * report back through a Countdown, a promise or a flag, and the test thread waits for them, within
 * kPatience, or joins the workers before it checks results. That wait or join is also what makes
 * plain variables written by a worker readable afterwards. Use counts and a broken promise show
 * whether a task that did not run was destroyed.
 */
#include "runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "runtime/test_support.h"

namespace kestrin::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Countdown;
using testing::kPatience;

TEST(ThreadPool, FloodIsQueuedAndNeverRunsMoreThanSizeAtOnce) {
  constexpr std::size_t kThreads = 4;
  constexpr int kTasks = 1000;
  ThreadPool pool(kThreads);
  ASSERT_EQ(pool.size(), kThreads);

  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  std::mutex ids_mutex;
  std::set<std::thread::id> ids;
  Countdown done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool.post([&] {
      // The increment returns the number of tasks running with this one included, so the peak is
      // built from counts that really occurred.
      const int now = ++running;
      int seen = most_running.load();
      // Raises the peak without a lock. A failed exchange reloads `seen`: if this task counted 3
      // and another has just stored 4, `seen` becomes 4 and the loop ends without lowering the
      // peak.
      while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(ids_mutex);
        ids.insert(std::this_thread::get_id());
      }
      // Keeps tasks overlapping for a moment, so that a surplus worker would show up in the peak.
      std::this_thread::sleep_for(50us);
      --running;
      done.arrive();
    }));
  }
  ASSERT_TRUE(done.wait());
  // An upper bound, not an equality: the scheduler may let fewer workers overlap, or let some run
  // no task at all.
  EXPECT_LE(most_running.load(), static_cast<int>(kThreads));
  std::lock_guard lock(ids_mutex);
  EXPECT_LE(ids.size(), kThreads);
  // Shows that post() did not run a task inline on the posting thread.
  EXPECT_FALSE(ids.contains(std::this_thread::get_id()));
}

TEST(ThreadPool, RunsAsManyTasksAtOnceAsItHasWorkers) {
  // Each task waits until all of them run together, which only happens if every worker is
  // really there.
  constexpr std::size_t kThreads = 3;
  ThreadPool pool(kThreads);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t arrived = 0;
  std::atomic<int> met{0};
  Countdown done(kThreads);
  for (std::size_t i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(pool.post([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      // The wait releases `mutex`, which lets the next task in to count itself. With two workers
      // the third task could not start, `arrived` would stay at 2 until a wait timed out, and
      // `met` would end below 3.
      if (changed.wait_for(lock, kPatience, [&] { return arrived == kThreads; })) ++met;
      lock.unlock();
      done.arrive();
    }));
  }
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(met.load(), static_cast<int>(kThreads));
}

TEST(ThreadPool, OneWorkerRunsTasksInPostingOrder) {
  ThreadPool pool(1);
  std::vector<int> order;  // touched by the one worker only, read after `done`
  Countdown done(100);
  for (int i = 0; i < 100; ++i) {
    // `i` is copied because the loop goes on changing it while the task is still queued.
    ASSERT_TRUE(pool.post([&order, &done, i] {
      order.push_back(i);
      done.arrive();
    }));
  }
  // Each arrive() and this wait() lock the same mutex, so the worker's writes to `order` are
  // visible here without a lock of its own.
  ASSERT_TRUE(done.wait());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(ThreadPool, ZeroThreadsStillGivesOneWorker) {
  ThreadPool pool(0);
  EXPECT_EQ(pool.size(), 1u);
  Countdown done(1);
  ASSERT_TRUE(pool.post([&] { done.arrive(); }));
  EXPECT_TRUE(done.wait());
}

TEST(ThreadPool, RefusesEmptyTasksAndTasksAfterShutdown) {
  ThreadPool pool(2);
  EXPECT_FALSE(pool.post(Task{}));

  pool.shutdown();
  pool.shutdown();  // idempotent
  auto owned = std::make_shared<int>(0);
  bool ran = false;
  // The closure holds a second reference. post() takes the Task by value, so a refused one is gone
  // when this statement ends and the count is back from 2 to 1.
  EXPECT_FALSE(pool.post([owned, &ran] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(owned.use_count(), 1) << "a refused task must be destroyed, not kept";
}

TEST(ThreadPool, ShutdownWaitsForRunningTasks) {
  ThreadPool pool(2);
  Countdown started(1);
  std::atomic<bool> finished{false};
  ASSERT_TRUE(pool.post([&] {
    started.arrive();
    std::this_thread::sleep_for(20ms);
    finished = true;
  }));
  // shutdown() drops queued tasks, so the task must already be running; otherwise it could be
  // discarded and `finished` would stay false.
  ASSERT_TRUE(started.wait());
  pool.shutdown();
  EXPECT_TRUE(finished.load());
}

TEST(ThreadPool, ShutdownDropsQueuedTasksAndReleasesWhatTheyOwn) {
  // One worker: the gate task holds it while the rest queue up behind. The second task shuts
  // the pool down from inside, which must drop the queue without trying to join its own thread.
  ThreadPool pool(1);
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  ASSERT_TRUE(pool.post([&] {
    std::unique_lock lock(gate_mutex);
    // Bounded, so that a test that fails before opening the gate still lets the worker go.
    gate_changed.wait_for(lock, kPatience, [&] { return gate_open; });
  }));
  std::atomic<bool> shutdown_returned{false};
  ASSERT_TRUE(pool.post([&] {
    pool.shutdown();
    shutdown_returned = true;
  }));

  auto owned = std::make_shared<int>(0);
  std::atomic<int> dropped_ran{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.post([owned, &dropped_ran] { ++dropped_ran; }));
  }
  std::promise<int> reply_tx;
  std::future<int> reply_rx = reply_tx.get_future();
  ASSERT_TRUE(pool.post([tx = std::move(reply_tx)]() mutable { tx.set_value(1); }));

  {
    // Opened after the last post, so that the second task's shutdown() finds the ten counting
    // tasks and the promise task still queued.
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();

  // A dropped task is destroyed, and what it owns with it: the promise breaks at once.
  ASSERT_EQ(reply_rx.wait_for(kPatience), std::future_status::ready);
  // The promise was destroyed without a value, so the future is ready with an error instead of a
  // number.
  EXPECT_THROW(reply_rx.get(), std::future_error);

  pool.shutdown();  // joins the worker, which returned from its own shutdown call
  EXPECT_TRUE(shutdown_returned.load());
  EXPECT_EQ(dropped_ran.load(), 0);
  // The ten closures had raised the count to 11; dropping them brings it back to 1.
  EXPECT_EQ(owned.use_count(), 1);
  EXPECT_FALSE(pool.post([] {}));
}

// A promise and a unique_ptr make the closure impossible to copy, so this compiles only while Task
// and the path through the queue just move it. The lambda is `mutable` because set_value() changes
// the captured promise.
TEST(ThreadPool, TasksMayOwnMoveOnlyState) {
  ThreadPool pool(1);
  std::promise<int> tx;
  std::future<int> rx = tx.get_future();
  auto value = std::make_unique<int>(42);
  ASSERT_TRUE(pool.post(
      [tx = std::move(tx), value = std::move(value)]() mutable { tx.set_value(*value); }));
  ASSERT_EQ(rx.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(rx.get(), 42);
}

}  // namespace
}  // namespace kestrin::runtime
