// When the shell looks again whether the service answers, on its own: after the network comes
// back or the machine wakes while the window shows the offline page. The first check comes at
// once, but never sooner than kMinRecheckGap after the one before; while the service still does
// not answer, the next one waits longer each time (10 s, 20 s, 40 s, 80 s, then every 2 minutes),
// so that a service that is down is asked a few times a minute at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrin::policy {

using ReconnectClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kMinRecheckGap{5};
inline constexpr std::chrono::seconds kMaxRecheckWait{120};

// The wait after the n-th check in a row that the service did not answer (n ≥ 1).
std::chrono::seconds recheck_wait(std::uint32_t unanswered);

// How long a check asked for at `now` waits, when the last check started at `last` (none: no
// check yet).
ReconnectClock::duration recheck_delay(std::optional<ReconnectClock::time_point> last,
                                       ReconnectClock::time_point now);

}  // namespace kestrin::policy
