/*
 * Checks the queue against a real pool: order and mutual exclusion with four workers, and refusal
 * after shutdown.
 */
#include "runtime/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace kestrin::runtime {
namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInOrderOnAPoolOfMany) {
  ThreadPool pool(4);
  SerialQueue queue(pool);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  constexpr int kTasks = 500;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(queue.post([&, i] {
      // fetch_add gives the earlier value, so anything but 0 means another task was still between
      // the two counter steps.
      if (running.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      running.fetch_sub(1);
    }));
  }
  // Posted last, this task runs after the 500 others, so once it signals, `order` is complete and
  // can be read without the mutex.
  ASSERT_TRUE(queue.post([&done] { done.set_value(); }));
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(SerialQueue, RefusesWorkOnceThePoolStops) {
  ThreadPool pool(1);
  SerialQueue queue(pool);
  pool.shutdown();
  bool ran = false;
  EXPECT_FALSE(queue.post([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kestrin::runtime
