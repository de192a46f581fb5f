#include "runtime/timers.h"

#include <utility>

namespace kestrin::runtime {
namespace {

// The Timers whose thread is the current thread, if any.
thread_local const Timers* current_timers = nullptr;

}  // namespace

Timers::Timers(ThreadPool& pool) : pool_(pool), thread_([this] { run(); }) {}

Timers::~Timers() { shutdown(); }

std::optional<TimerId> Timers::after(Clock::duration delay, Task task) {
  if (!task) return std::nullopt;
  const Clock::time_point deadline = deadline_after(delay);
  TimerId id = 0;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::nullopt;  // `task` is destroyed after the lock is released
    id = next_id_++;
    auto [it, inserted] = pending_.emplace(Key{deadline, id}, std::move(task));
    static_cast<void>(inserted);
    deadlines_.emplace(id, deadline);
    first = it == pending_.begin();
  }
  // Only a new earliest deadline changes how long the timer thread should sleep.
  if (first) changed_.notify_one();
  return id;
}

bool Timers::cancel(TimerId id) {
  Task removed;
  {
    std::lock_guard lock(mutex_);
    auto found = deadlines_.find(id);
    if (found == deadlines_.end()) return false;
    auto node = pending_.extract(Key{found->second, id});
    deadlines_.erase(found);
    removed = std::move(node.mapped());
  }
  // The task is destroyed here, outside the lock. The timer thread is not woken: at worst it
  // wakes at the cancelled deadline and finds nothing due.
  return true;
}

void Timers::shutdown() {
  std::map<Key, Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(pending_);
    deadlines_.clear();
  }
  changed_.notify_all();
  dropped.clear();

  // A task dropped on the timer thread (refused by a stopping pool) could, in its destructor,
  // end up here; the timer thread cannot join itself.
  if (current_timers == this) return;
  std::lock_guard join_lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

void Timers::run() {
  current_timers = this;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      continue;
    }
    const Clock::time_point next = pending_.begin()->first.first;
    if (Clock::now() < next) {
      // Woken early by a new earliest timer, a cancel or shutdown; the loop looks again.
      changed_.wait_until(lock, next);
      continue;
    }
    auto node = pending_.extract(pending_.begin());
    deadlines_.erase(node.key().second);
    Task task = std::move(node.mapped());
    lock.unlock();
    // Refused only while the pool shuts down; the task is then dropped here.
    static_cast<void>(pool_.post(std::move(task)));
    lock.lock();
  }
}

}  // namespace kestrin::runtime
