// Timers: delayed tasks that do not hold a worker while they wait.
//
// One timer thread keeps the pending timers ordered by deadline on the monotonic clock and,
// when one is due, posts its task to the ThreadPool; the task itself always runs on a worker.
// Timers due at the same instant are posted in the order they were set. A 601-second expiry
// is therefore a timer, not a worker asleep for ten minutes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "runtime/deadline.h"
#include "runtime/task.h"
#include "runtime/thread_pool.h"

namespace kestrin::runtime {

// Names a timer for cancel(). Ids are never reused by the same Timers.
using TimerId = std::uint64_t;

class Timers {
 public:
  // `pool` runs the due tasks and must outlive this object.
  explicit Timers(ThreadPool& pool);
  // Calls shutdown().
  ~Timers();

  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Posts `task` to the pool once `delay` has passed (at once for a zero or negative delay).
  // Gives nothing, and destroys the task, when the task is empty or shutdown has begun. If the
  // pool refuses the task when it is due (the pool is shutting down), the task is dropped.
  std::optional<TimerId> after(Clock::duration delay, Task task);

  // Removes a pending timer and destroys its task without running it. Returns true when the
  // timer was still pending; false when it has already been handed to the pool, was cancelled
  // before, or is unknown.
  bool cancel(TimerId id);

  // Stops accepting timers, drops every pending one without running it, wakes the timer thread
  // at once (it never waits out a long delay) and joins it. Idempotent.
  void shutdown();

 private:
  // Pending timers ordered by deadline, then by id, which is the order they were set in.
  using Key = std::pair<Clock::time_point, TimerId>;

  void run();

  ThreadPool& pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, Task> pending_;                               // guarded by mutex_
  std::unordered_map<TimerId, Clock::time_point> deadlines_;  // guarded by mutex_
  TimerId next_id_ = 1;                                       // guarded by mutex_
  bool stopping_ = false;                                     // guarded by mutex_

  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace kestrin::runtime
