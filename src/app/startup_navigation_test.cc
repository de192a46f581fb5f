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

}  // namespace
}  // namespace kestrin::app
