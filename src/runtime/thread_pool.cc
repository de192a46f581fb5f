#include "runtime/thread_pool.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace kestrin::runtime {
namespace {

// The pool whose worker is the current thread, if any.
thread_local const ThreadPool* current_pool = nullptr;

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) {
  const std::size_t count = std::max<std::size_t>(threads, 1);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers_.emplace_back([this] { run_worker(); });
  }
}

ThreadPool::~ThreadPool() {
  assert(!on_own_worker() && "a pool cannot be destroyed by one of its own tasks");
  shutdown();
}

bool ThreadPool::post(Task task) {
  if (!task) return false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;  // `task` is destroyed after the lock is released
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void ThreadPool::shutdown() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  // Destroyed outside the lock: a task's destructor may do anything, posting included (which
  // is refused now).
  dropped.clear();

  if (on_own_worker()) return;
  std::lock_guard join_lock(join_mutex_);
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void ThreadPool::run_worker() {
  current_pool = this;
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

bool ThreadPool::on_own_worker() const noexcept { return current_pool == this; }

}  // namespace kestrin::runtime
