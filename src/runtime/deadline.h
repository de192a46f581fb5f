// Deadlines on the monotonic clock, shared by every timed wait of the runtime.
#pragma once

#include <chrono>

namespace kestrin::runtime {

using Clock = std::chrono::steady_clock;

// The instant `delay` from now. A negative delay counts as zero, and a delay too long to
// represent saturates to the end of time instead of overflowing, so `Clock::duration::max()`
// can stand for "no limit".
inline Clock::time_point deadline_after(Clock::duration delay) {
  const Clock::time_point now = Clock::now();
  if (delay <= Clock::duration::zero()) return now;
  if (delay >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + delay;
}

}  // namespace kestrin::runtime
