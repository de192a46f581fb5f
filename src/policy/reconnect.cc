/*
 * Pure arithmetic on the wait before the next check; the caller supplies the count and the times.
 */
#include "policy/reconnect.h"

#include <algorithm>

namespace kestrin::policy {

std::chrono::seconds recheck_wait(std::uint32_t unanswered) {
  // The cap of 5 keeps the shift defined for huge counts; 10 s doubled five times is 320 s, cut to
  // 120 s.
  const std::uint32_t doublings = std::min<std::uint32_t>(unanswered == 0 ? 0 : unanswered - 1, 5);
  return std::min(std::chrono::seconds(10) * (1 << doublings), kMaxRecheckWait);
}

ReconnectClock::duration recheck_delay(std::optional<ReconnectClock::time_point> last,
                                       ReconnectClock::time_point now) {
  if (!last || now - *last >= kMinRecheckGap) return ReconnectClock::duration::zero();
  return *last + kMinRecheckGap - now;
}

}  // namespace kestrin::policy
