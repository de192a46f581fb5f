// SerialQueue: tasks run on the pool one at a time, in the order they were posted.
//
// It holds no worker of its own: while it has tasks, one pool task runs them in turn; when the
// queue is empty the worker goes back to the pool. For work that must keep its order (the clicks
// on notifications) without parking a thread for the life of the process.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "runtime/task.h"
#include "runtime/thread_pool.h"

namespace kestrin::runtime {

class SerialQueue {
 public:
  // `pool` runs the tasks and must outlive every task posted here.
  explicit SerialQueue(ThreadPool& pool);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `task` after the ones already posted. False, and the task is dropped, when the pool
  // refuses work (it is shutting down). Any thread.
  bool post(Task task);

 private:
  struct Shared {
    std::mutex mutex;
    std::deque<Task> tasks;  // guarded by mutex
    bool running = false;    // guarded by mutex: a pool task is taking from `tasks`
  };
  static void drain(const std::shared_ptr<Shared>& shared);

  ThreadPool& pool_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kestrin::runtime
