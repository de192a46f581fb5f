/*
 * Keeps posted tasks in order by letting one drain() at a time take them from the queue. `running`
 * changes under the same mutex as the queue: the post() that finds it false starts a drain, others
 * only append.
 */
#include "runtime/serial_queue.h"

#include <utility>

namespace kestrin::runtime {

SerialQueue::SerialQueue(ThreadPool& pool) : pool_(pool) {}

bool SerialQueue::post(Task task) {
  if (!task) return false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->tasks.push_back(std::move(task));
    if (shared_->running) return true;
    shared_->running = true;
  }
  // The lambda holds the shared state, not `this`, so a drain can outlast the SerialQueue.
  if (pool_.post([shared = shared_] { drain(shared); })) return true;
  // Refused: nothing will take the queue any more.
  std::lock_guard lock(shared_->mutex);
  shared_->tasks.clear();
  shared_->running = false;
  return false;
}

void SerialQueue::drain(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->tasks.empty()) {
        shared->running = false;
        return;
      }
      task = std::move(shared->tasks.front());
      shared->tasks.pop_front();
    }
    // Runs without the lock, so a task may itself post here.
    task();
  }
}

}  // namespace kestrin::runtime
