#include "runtime/wake_signal.h"

namespace kestrin::runtime {

void WakeSignal::notify() {
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || permit_) return;
    permit_ = true;
    observer = observer_;
  }
  changed_.notify_one();
  if (observer) observer();
}

void WakeSignal::set_observer(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  if (!closed_) observer_ = std::move(observer);
}

bool WakeSignal::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return permit_ || closed_; });
  if (closed_) return false;
  permit_ = false;
  return true;
}

bool WakeSignal::wait_for(Clock::duration timeout) {
  const Clock::time_point deadline = deadline_after(timeout);
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [this] { return permit_ || closed_; });
  if (closed_ || !permit_) return false;
  permit_ = false;
  return true;
}

void WakeSignal::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    permit_ = false;
    observer_ = nullptr;
  }
  changed_.notify_all();
}

bool WakeSignal::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace kestrin::runtime
