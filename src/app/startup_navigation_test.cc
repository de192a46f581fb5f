// The start-up navigation and Retry: the window leaves the offline page once the service
// answers, for a kept deep-link target or the app origin, only once the window is there; the
// parts waiting for it follow in order. Real pool; the window is a fake.
#include "app/startup_navigation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/testing/fake_window.h"
#include "platform/testing/main_loop.h"

namespace kestrin::app {
namespace {

using platform::testing::drain_main_loop;
using platform::testing::run_main_loop_until;
using testing::FakeWindow;

using ::testing::ElementsAre;

class StartupNavigationTest : public ::testing::Test {
 protected:
  std::shared_ptr<StartupNavigation> make() {
    auto startup = std::make_shared<StartupNavigation>(
        StartupNavigationDeps{.state = state_,
                              .steps = Steps::of(pool_),
                              .reachable =
                                  [this] {
                                    ++checks_;
                                    return reachable_.load();
                                  },
                              .app_root = "https://app.kestrin.test/"});
    startup->when_finished([this] { window_->events.push_back("update check"); });
    startup->when_finished([this] { window_->events.push_back("poller"); });
    return startup;
  }
  void keep(const char* target) {
    state_->pending_target.with(
        [&](std::optional<url::Url>& kept) { kept = url::Url::parse(target); });
  }
  bool kept() {
    return state_->pending_target.with([](const auto& t) { return t.has_value(); });
  }
  void TearDown() override { pool_.shutdown(); }

  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  runtime::ThreadPool pool_{2};
  std::atomic<bool> reachable_{true};
  std::atomic<int> checks_{0};
};

TEST_F(StartupNavigationTest, TheKeptTargetOpensOnceTheWindowIsThereThenTheOthersFollow) {
  keep("https://app.kestrin.test/app/requests/12");
  auto startup = make();
  startup->start();
  // The check answers, but nothing happens before the window is there and the saved state is
  // loaded.
  ASSERT_TRUE(run_main_loop_until([&] { return checks_.load() == 1; }));
  drain_main_loop();
  EXPECT_TRUE(window_->events.empty());
  startup->attach(window_);
  EXPECT_THAT(window_->events, ElementsAre("focus https://app.kestrin.test/app/requests/12",
                                           "update check", "poller"));
  EXPECT_FALSE(kept());
}

TEST_F(StartupNavigationTest, WithNothingKeptTheAppOriginOpens) {
  auto startup = make();
  startup->attach(window_);
  startup->start();
  ASSERT_TRUE(run_main_loop_until([&] { return window_->events.size() == 3; }));
  EXPECT_THAT(window_->events,
              ElementsAre("focus https://app.kestrin.test/", "update check", "poller"));
}

TEST_F(StartupNavigationTest, UnreachableAtStartTheWindowStaysButTheOthersStart) {
  keep("https://app.kestrin.test/app/kept");
  reachable_ = false;
  auto startup = make();
  startup->start();
  startup->attach(window_);
  ASSERT_TRUE(run_main_loop_until([&] { return window_->events.size() == 2; }));
  EXPECT_THAT(window_->events, ElementsAre("update check", "poller"));
  EXPECT_TRUE(kept());
}

TEST_F(StartupNavigationTest, SelfCheckModeHasNoStartUpNavigation) {
  state_ = std::make_shared<state::RuntimeState>(true);
  auto startup = make();
  startup->start();
  startup->attach(window_);
  for (int i = 0; i < 20; ++i) drain_main_loop();
  EXPECT_EQ(checks_.load(), 0);
  EXPECT_TRUE(window_->events.empty());
}

TEST_F(StartupNavigationTest, RetryOpensTheAppOriginOnlyWhenTheServiceAnswers) {
  auto startup = make();
  startup->attach(window_);
  const auto retry = [&] {
    std::optional<bool> answer;
    startup->retry([&](bool reachable) { answer = reachable; });
    EXPECT_TRUE(run_main_loop_until([&] { return answer.has_value(); }));
    return answer.value_or(false);
  };
  reachable_ = false;
  EXPECT_FALSE(retry());
  EXPECT_TRUE(window_->events.empty());
  reachable_ = true;
  EXPECT_TRUE(retry());
  EXPECT_THAT(window_->events, ElementsAre("focus https://app.kestrin.test/"));
  // A kept deep-link target is for the start-up navigation, not for Retry.
  keep("https://app.kestrin.test/app/kept");
  EXPECT_TRUE(retry());
  EXPECT_EQ(window_->events.back(), "focus https://app.kestrin.test/");
  EXPECT_TRUE(kept());
}

// Reconnection: with the offline page shown, the network's return makes the program look again
// on its own, at most once per 5 s, then after growing waits while the service does not answer;
// when it answers, the window leaves the offline page for the kept target, without being
// brought forward.
class ReconnectTest : public StartupNavigationTest {
 protected:
  std::shared_ptr<StartupNavigation> make_reconnecting() {
    auto startup = std::make_shared<StartupNavigation>(
        StartupNavigationDeps{.state = state_,
                              .steps = Steps::of(pool_),
                              .reachable =
                                  [this] {
                                    ++checks_;
                                    return reachable_.load();
                                  },
                              .app_root = "https://app.kestrin.test/",
                              .timers = &timers_,
                              .now = [this] { return now_; }});
    return startup;
  }
  // Starts offline: the start-up check finds nothing.
  std::shared_ptr<StartupNavigation> started_offline() {
    reachable_ = false;
    window_->offline = true;
    auto startup = make_reconnecting();
    startup->start();
    startup->attach(window_);
    EXPECT_TRUE(run_main_loop_until([&] { return checks_.load() == 1; }));
    drain_main_loop();
    return startup;
  }
  void TearDown() override {
    timers_.shutdown();
    StartupNavigationTest::TearDown();
  }

  runtime::Timers timers_{pool_};
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

TEST_F(ReconnectTest, TheNetworksReturnLeavesTheOfflinePageForTheKeptTarget) {
  auto startup = started_offline();
  keep("https://app.kestrin.test/app/requests/7");
  reachable_ = true;
  now_ += std::chrono::seconds(5);
  startup->network_changed();
  ASSERT_TRUE(run_main_loop_until([&] { return !window_->events.empty(); }));
  EXPECT_EQ(checks_.load(), 2);
  EXPECT_THAT(window_->events, ElementsAre("open https://app.kestrin.test/app/requests/7"));
  EXPECT_FALSE(kept());
}

TEST_F(ReconnectTest, NothingHappensAwayFromTheOfflinePage) {
  auto startup = started_offline();
  window_->offline = false;
  now_ += std::chrono::seconds(60);
  startup->network_changed();
  startup->resumed();
  for (int i = 0; i < 20; ++i) drain_main_loop();
  EXPECT_EQ(checks_.load(), 1);
  EXPECT_TRUE(window_->events.empty());
}

TEST_F(ReconnectTest, ChecksAreSpacedAndCoalesced) {
  auto startup = started_offline();
  // Right after the start-up check: the first check waits out the 5 s gap (no timer fires in
  // this test's time); many changes meanwhile make no more checks.
  for (int i = 0; i < 10; ++i) startup->network_changed();
  for (int i = 0; i < 20; ++i) drain_main_loop();
  EXPECT_EQ(checks_.load(), 1);
  startup->shutdown();
  for (int i = 0; i < 20; ++i) drain_main_loop();
  EXPECT_EQ(checks_.load(), 1);
}

TEST_F(ReconnectTest, AnUnansweredCheckIsRepeatedLater) {
  auto startup = started_offline();
  now_ += std::chrono::seconds(10);
  startup->resumed();  // a wake counts as a return of the network
  ASSERT_TRUE(run_main_loop_until([&] { return checks_.load() == 2; }));
  // The next one waits 10 s: not within this test's time.
  for (int i = 0; i < 50; ++i) {
    drain_main_loop();
    g_usleep(1000);
  }
  EXPECT_EQ(checks_.load(), 2);
  EXPECT_TRUE(window_->events.empty());
}

}  // namespace
}  // namespace kestrin::app
