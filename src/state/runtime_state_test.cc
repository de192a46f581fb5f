/*
 * Checks that a new RuntimeState holds its empty or zero defaults, then drives its fields from
 * several threads at once. Plain values are read through `with`, which passes the guarded value to
 * a callback, while atomics are read with `load`. The threaded test compares final totals, so a
 * lost update shows up as a wrong count.
 */
#include "state/runtime_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestrin::state {
namespace {

TEST(RuntimeState, StartsWithInitialValues) {
  RuntimeState state(false);
  EXPECT_FALSE(state.smoke_test);
  EXPECT_EQ(state.zoom.with([](double z) { return z; }), 1.0);
  EXPECT_TRUE(state.user_agent.with([](const std::string& ua) { return ua.empty(); }));
  EXPECT_FALSE(state.pending_target.with([](const auto& t) { return t.has_value(); }));
  EXPECT_FALSE(state.notifications_allowed->load());
  EXPECT_FALSE(state.update_running.load());
  EXPECT_FALSE(state.inspect_pending.load());
  EXPECT_EQ(state.delivery.with([](const feed::DeliveryState& d) { return d; }),
            feed::DeliveryState{});
  EXPECT_EQ(state.feed_failures.with([](std::uint32_t n) { return n; }), 0u);
  state.sign_in.with([](const signin::SignIn& s) {
    EXPECT_FALSE(s.attempt.has_value());
    EXPECT_EQ(s.generation, 0u);
    EXPECT_FALSE(s.finishing);
  });
  EXPECT_FALSE(state.sign_in_card.with([](const auto& c) { return c.has_value(); }));
  EXPECT_FALSE(state.feed_wake.take());
  EXPECT_TRUE(RuntimeState(true).smoke_test);
}

// Four threads make 200 rounds, giving 800 updates per field. The shown ids are distinct, from
// "e0-0" to "e3-199", so `seen` must end with 800 entries.
TEST(RuntimeState, FieldsAreUsableFromManyThreadsAtOnce) {
  auto state = std::make_shared<RuntimeState>(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([state, t] {
      for (int i = 0; i < 200; ++i) {
        state->delivery.with([&](feed::DeliveryState& d) {
          // Appended, not joined with "+": GCC 12 warns wrongly (-Wrestrict, GCC bug 105329)
          // about a literal joined to a temporary string in optimised builds.
          d.record_shown(
              std::string("e").append(std::to_string(t)).append("-").append(std::to_string(i)));
        });
        state->feed_failures.with([](std::uint32_t& n) { ++n; });
        state->downloads.with(
            [&](auto& map) { map["https://x/" + std::to_string(t)].push_back("p"); });
        // Adding 0.0 is still a read and a write, so the field is exercised under contention while
        // its value stays 1.0.
        state->zoom.with([](double& z) { z += 0.0; });
        state->notifications_allowed->store(i % 2 == 0);
        state->feed_wake.notify();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(state->feed_failures.with([](std::uint32_t n) { return n; }), 800u);
  EXPECT_EQ(state->delivery.with([](const feed::DeliveryState& d) { return d.seen.size(); }), 800u);
  // The 800 notifications collapse into one pending wake: the first take consumes it and the
  // second finds nothing.
  EXPECT_TRUE(state->feed_wake.take());
  EXPECT_FALSE(state->feed_wake.take());
}

}  // namespace
}  // namespace kestrin::state
