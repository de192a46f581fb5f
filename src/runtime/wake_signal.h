// WakeSignal: wakes one waiting task, remembering at most one signal given while nobody waits.
//
// This is how commands cut the feed poller's 60-second wait short: notify() ends the current
// wait at once, or, when the poller is busy, the next one. Any number of notify() calls before
// a wait store a single permit. close() is for shutdown: it wakes every waiter, and every later
// wait returns at once, so a task blocked here never holds up the pool's join.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "runtime/deadline.h"

namespace kestrin::runtime {

class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Stores the permit (if not already stored) and wakes one waiter. Does nothing once closed.
  void notify();

  // Waits until a permit is available and takes it: true. Returns false, taking nothing, once
  // the signal is closed.
  bool wait();

  // As wait(), but gives up after `timeout`: true when a permit was taken, false when the time
  // ran out or the signal is closed. A zero timeout only takes a stored permit.
  bool wait_for(Clock::duration timeout);

  // Wakes every waiter and makes all later waits return false at once, and drops the observer.
  // Idempotent.
  void close();
  bool closed() const;

  // For work that runs from timers instead of a waiting thread: `observer` is called after each
  // notify() that stored the permit, on the notifying thread, outside the lock; it may take the
  // permit with wait_for(0). An empty function removes it.
  void set_observer(std::function<void()> observer);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> observer_;  // guarded by mutex_
  bool permit_ = false;             // guarded by mutex_
  bool closed_ = false;             // guarded by mutex_
};

}  // namespace kestrin::runtime
