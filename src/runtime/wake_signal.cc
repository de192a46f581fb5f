/*
 * Keeps a permit, an observer and a closed flag under one mutex; notify() sets the permit, take()
 * clears it, and close() ends both for good.
 */
#include "runtime/wake_signal.h"

#include <utility>

namespace kestrin::runtime {

void WakeSignal::notify() {
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || permit_) return;
    permit_ = true;
    // Copied so that it can run unlocked: an observer that calls take() locks this same mutex.
    observer = observer_;
  }
  if (observer) observer();
}

bool WakeSignal::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

void WakeSignal::set_observer(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  if (!closed_) observer_ = std::move(observer);
}

void WakeSignal::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  permit_ = false;
  observer_ = nullptr;
}

bool WakeSignal::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace kestrin::runtime
