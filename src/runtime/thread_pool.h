// ThreadPool: a fixed set of worker threads fed from one unbounded first-in first-out queue.
//
// Blocking work is posted here: the network requests, reading and writing state files, the
// update's verification and unpacking. However many tasks are posted, at most size() of them
// run at once; the rest wait in the queue in the order they were posted. A task keeps its worker
// for as long as it runs, so a task never waits for the main thread or for another task, and
// nothing long-lived is posted here: work that goes on for the life of the program runs from
// timers and the wake-up signal, one short task at a time.
//
// Tasks must not throw. Failures are values in this code base; an exception escaping a task
// ends the process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/task.h"

namespace kestrin::runtime {

class ThreadPool {
 public:
  static constexpr std::size_t kDefaultThreads = 4;

  // Starts `threads` workers at once (at least one). Failing to start a thread is fatal.
  explicit ThreadPool(std::size_t threads = kDefaultThreads);
  // Calls shutdown(). Must not run on one of this pool's own workers.
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task`. Returns false, and destroys the task without running it, when the task is
  // empty or shutdown has begun.
  bool post(Task task);

  // Stops accepting tasks, drops every task still queued (destroying it without running it,
  // which releases whatever it owns: a dropped one-shot sender, for instance, closes its
  // channel), waits for the running tasks to return and joins the workers. Idempotent, and safe
  // to call from several threads.
  //
  // The join waits for the running tasks: a request that is under way at shutdown must be ended
  // by its own means first (http::cancel_all()).
  //
  // Called from one of this pool's own tasks, it stops the pool and drops the queue but does not
  // join (a worker cannot join itself); the destructor, or a later call from another thread,
  // joins.
  void shutdown();

  std::size_t size() const noexcept { return workers_.size(); }

 private:
  void run_worker();
  bool on_own_worker() const noexcept;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;  // guarded by mutex_
  bool stopping_ = false;   // guarded by mutex_

  std::mutex join_mutex_;  // serialises joins; only ever taken by threads outside the pool
  std::vector<std::thread> workers_;
};

}  // namespace kestrin::runtime
