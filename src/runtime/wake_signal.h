// WakeSignal: a wake-up for work that runs from timers, remembering at most one signal.
//
// This is how commands cut the feed poller's 60-second wait short: notify() stores the permit
// and calls the observer, which starts the next cycle at once (or, while a cycle runs, leaves
// the permit for that cycle to take when it ends). Any number of notify() calls before the
// permit is taken store a single permit. Nothing ever waits here: no thread is parked on it.
// close() is for shutdown: the permit and the observer are dropped, and later signals are
// ignored.
#pragma once

#include <functional>
#include <mutex>

namespace kestrin::runtime {

class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Stores the permit (if not already stored) and, when it was not stored before, calls the
  // observer on the notifying thread, outside the lock. Does nothing once closed. Any thread.
  void notify();

  // Takes the stored permit: true when there was one. Any thread.
  bool take();

  // Drops the permit and the observer; every later notify() is ignored. Idempotent.
  void close();
  bool closed() const;

  // `observer` is called after each notify() that stored the permit; it may take the permit.
  // An empty function removes it.
  void set_observer(std::function<void()> observer);

 private:
  mutable std::mutex mutex_;
  std::function<void()> observer_;  // guarded by mutex_
  bool permit_ = false;             // guarded by mutex_
  bool closed_ = false;             // guarded by mutex_
};

}  // namespace kestrin::runtime
