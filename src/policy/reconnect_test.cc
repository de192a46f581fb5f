#include "policy/reconnect.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin::policy {
namespace {

using std::chrono::seconds;

TEST(Reconnect, WaitsGrowWhileTheServiceDoesNotAnswer) {
  std::vector<long> waits;
  for (std::uint32_t n = 1; n <= 8; ++n) waits.push_back(recheck_wait(n).count());
  EXPECT_EQ(waits, (std::vector<long>{10, 20, 40, 80, 120, 120, 120, 120}));
  EXPECT_EQ(recheck_wait(0).count(), 10);
  EXPECT_EQ(recheck_wait(0xFFFFFFFFu).count(), 120);
  // Checks in the first minute of an outage, one after another: at 0, 10, 30 s (then 70 s).
  int in_first_minute = 1;
  long at = 0;
  for (std::uint32_t n = 1; at + recheck_wait(n).count() < 60; ++n) {
    at += recheck_wait(n).count();
    ++in_first_minute;
  }
  EXPECT_EQ(in_first_minute, 3);
}

TEST(Reconnect, NoTwoChecksWithinFiveSeconds) {
  const ReconnectClock::time_point t0{seconds(1000)};
  struct Case {
    std::optional<ReconnectClock::time_point> last;
    ReconnectClock::time_point now;
    ReconnectClock::duration delay;
  };
  const Case cases[] = {
      {std::nullopt, t0, seconds(0)},
      {t0, t0, seconds(5)},
      {t0, t0 + seconds(2), seconds(3)},
      {t0, t0 + seconds(5), seconds(0)},
      {t0, t0 + seconds(60), seconds(0)},
      {t0 + seconds(1), t0, seconds(6)},  // a clock that stepped back still waits, boundedly
  };
  for (const Case& c : cases) EXPECT_EQ(recheck_delay(c.last, c.now), c.delay);
}

}  // namespace
}  // namespace kestrin::policy
