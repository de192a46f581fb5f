// The background work's order and the poller's timing: the start-up navigation first, then the
// update check, then a cycle at once and one per wake-up, each wake-up during a cycle ending
// exactly one wait. Real pool and timers; the cycles are counted through the badge they set.
#include "app/feed_poller.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/testing/fake_window.h"
#include "policy/test_hosts.h"

namespace kestrin::app {
namespace {

using testing::FakeWindow;

using ::testing::ElementsAre;

// Signed out (no session): a cycle is one badge(0). A cycle can be held in the middle.
class Session : public SessionCookieSource {
 public:
  std::optional<std::string> session_cookie() override {
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [this] { return !hold; });
    return std::nullopt;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;  // guarded by mutex
  int entered = 0;    // guarded by mutex
};

class NoClient : public http::Client {
 public:
  Result<http::Response, http::Error> send(const http::Request&) override {
    return Err{http::Error::kConnect};
  }
};

class FeedPollerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FeedPoller> make(bool reachable) {
    FeedCycleDeps cycle;
    cycle.state = state_;
    cycle.hosts = policy::test_hosts();
    cycle.session = session_;
    cycle.badge = [this](std::int64_t) { cycles_.fetch_add(1); };
    cycle.notify = [](const std::string&, const std::string&, const std::string&) {};
    cycle.request_permission = [] {};
    cycle.persist_delivery = [](const feed::DeliveryState&) {};
    cycle.persist_owners = [](const std::set<std::uint64_t>&) {};
    poller_ = std::make_shared<FeedPoller>(
        FeedPollerDeps{.state = state_,
                       .pool = &pool_,
                       .timers = &timers_,
                       .reachable =
                           [this, reachable] {
                             checked_.store(true);
                             return reachable;
                           },
                       .app_root = "https://app.kestrin.test/",
                       .check_updates = [this] { window_->events.push_back("update check"); },
                       .cycle = std::move(cycle),
                       .make_client = []() -> Result<std::unique_ptr<http::Client>, http::Error> {
                         return std::unique_ptr<http::Client>(std::make_unique<NoClient>());
                       },
                       .interval = std::chrono::hours(1)});
    return poller_;
  }
  void TearDown() override {
    if (poller_) poller_->shutdown();
    {
      std::lock_guard lock(session_->mutex);
      session_->hold = false;
    }
    session_->changed.notify_all();
    timers_.shutdown();
    pool_.shutdown();
  }
  // Runs the main loop until `done` holds (bounded).
  static bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
      if (done()) return true;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return done();
  }

  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  runtime::ThreadPool pool_{2};
  runtime::Timers timers_{pool_};
  std::shared_ptr<FeedPoller> poller_;
  std::atomic<int> cycles_{0};
  std::atomic<bool> checked_{false};
};

TEST_F(FeedPollerTest, TheStartUpNavigationComesFirstAndTakesTheKeptTarget) {
  state_->pending_target.with([](std::optional<url::Url>& kept) {
    kept = url::Url::parse("https://app.kestrin.test/app/requests/12");
  });
  auto poller = make(true);
  poller->start();
  // The check answers, but nothing happens before the window is there and the saved state is
  // loaded.
  ASSERT_TRUE(until([&] { return checked_.load(); }));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(window_->events.empty());
  EXPECT_EQ(cycles_.load(), 0);
  poller->attach(window_);
  ASSERT_TRUE(until([&] { return cycles_.load() == 1; }));
  EXPECT_THAT(window_->events,
              ElementsAre("focus https://app.kestrin.test/app/requests/12", "update check"));
  EXPECT_FALSE(state_->pending_target.with([](const auto& t) { return t.has_value(); }));
}

TEST_F(FeedPollerTest, UnreachableAtStartTheWindowStaysButThePollerRuns) {
  state_->pending_target.with([](std::optional<url::Url>& kept) {
    kept = url::Url::parse("https://app.kestrin.test/app/kept");
  });
  auto poller = make(false);
  poller->start();
  poller->attach(window_);
  ASSERT_TRUE(until([&] { return cycles_.load() == 1; }));
  EXPECT_THAT(window_->events, ElementsAre("update check"));
  EXPECT_TRUE(state_->pending_target.with([](const auto& t) { return t.has_value(); }));
}

TEST_F(FeedPollerTest, EachWakeUpEndsOneWait) {
  auto poller = make(true);
  poller->start();
  poller->attach(window_);
  ASSERT_TRUE(until([&] { return cycles_.load() == 1; }));

  // Woken while waiting: a cycle at once.
  state_->feed_wake.notify();
  ASSERT_TRUE(until([&] { return cycles_.load() == 2; }));

  // Woken twice during one cycle: exactly one more cycle after it.
  {
    std::lock_guard lock(session_->mutex);
    session_->hold = true;
  }
  const int entered = [&] {
    std::lock_guard lock(session_->mutex);
    return session_->entered;
  }();
  state_->feed_wake.notify();
  {
    std::unique_lock lock(session_->mutex);
    ASSERT_TRUE(session_->changed.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return session_->entered > entered; }));
  }
  state_->feed_wake.notify();
  state_->feed_wake.notify();
  {
    std::lock_guard lock(session_->mutex);
    session_->hold = false;
  }
  session_->changed.notify_all();
  ASSERT_TRUE(until([&] { return cycles_.load() == 4; }));
  // No further cycle comes on its own (the interval is an hour): the next one waits for a
  // signal. A marker task on the pool runs after anything already posted.
  auto marker = std::make_shared<std::atomic<bool>>(false);
  pool_.post([marker] { marker->store(true); });
  ASSERT_TRUE(until([&] { return marker->load(); }));
  EXPECT_EQ(cycles_.load(), 4);

  // Stopped: a signal starts nothing.
  poller->shutdown();
  state_->feed_wake.notify();
  pool_.post([marker] { marker->store(false); });
  ASSERT_TRUE(until([&] { return !marker->load(); }));
  EXPECT_EQ(cycles_.load(), 4);
}

}  // namespace
}  // namespace kestrin::app
