// The poller's timing and its file: a cycle when polling starts and one per wake-up, each
// wake-up during a cycle starting exactly one more; the page-load watchdog after a cycle;
// delivery.json read at start and written in order. Real pool and timers; the cycles are
// counted through the badge they set (signed out: a cycle is one badge(0)).
#include "app/feed_poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/testing/fake_window.h"
#include "base/files.h"
#include "http/testing/fake_client.h"
#include "platform/testing/main_loop.h"
#include "platform/testing/private_session.h"
#include "policy/test_hosts.h"

namespace kestrin::app {
namespace {

using platform::testing::drain_main_loop;
using platform::testing::run_main_loop_until;
using testing::FakeWindow;

using ::testing::ElementsAre;

// Signed out unless `cookie` is set. While `hold` is set, the answers wait until release().
class Session : public SessionCookieSource {
 public:
  void session_cookie(Answer answer) override {
    ++asked;
    if (hold) {
      held.push_back(std::move(answer));
      return;
    }
    answer(cookie);
  }
  void release() {
    hold = false;
    for (Answer& answer : std::exchange(held, {})) answer(cookie);
  }
  std::optional<std::string> cookie;  // signed out unless set
  bool hold = false;
  int asked = 0;
  std::vector<Answer> held;
};

class FeedPollerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FeedPoller> make(std::string data_dir = "") {
    FeedCycleDeps cycle;
    cycle.hosts = policy::test_hosts();
    cycle.session = session_;
    cycle.badge = [this](std::int64_t) { ++cycles_; };
    cycle.notify = [](const std::string&, const std::string&, const std::string&) {};
    cycle.request_permission = [](const std::function<void()>& answered) { answered(); };
    cycle.persist_owners = [](const std::set<std::uint64_t>&) {};
    cycle.steps = Steps::of(pool_);
    poller_ = std::make_shared<FeedPoller>(
        FeedPollerDeps{.state = state_,
                       .pool = &pool_,
                       .timers = &timers_,
                       .cycle = std::move(cycle),
                       .make_client =
                           [] {
                             // No service: every request fails to connect.
                             return http::testing::FakeClient::share(
                                 std::make_shared<http::testing::FakeClient>());
                           },
                       .data_dir = std::move(data_dir),
                       .interval = std::chrono::hours(1)});
    poller_->attach(window_);
    return poller_;
  }
  void TearDown() override {
    if (poller_) poller_->shutdown();
    timers_.shutdown();
    pool_.shutdown();
  }

  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  runtime::ThreadPool pool_{2};
  runtime::Timers timers_{pool_};
  std::shared_ptr<FeedPoller> poller_;
  int cycles_ = 0;
};

TEST_F(FeedPollerTest, EachWakeUpEndsOneWait) {
  auto poller = make();
  // Nothing before polling starts.
  state_->feed_wake.notify();
  drain_main_loop();
  EXPECT_EQ(cycles_, 0);
  poller->start();
  ASSERT_TRUE(run_main_loop_until([&] { return cycles_ == 1; }));

  // Woken while waiting: a cycle at once.
  state_->feed_wake.notify();
  ASSERT_TRUE(run_main_loop_until([&] { return cycles_ == 2; }));

  // Woken twice during one cycle, once right as it starts and once later, from another thread:
  // exactly one more cycle after it.
  session_->hold = true;
  state_->feed_wake.notify();
  ASSERT_TRUE(run_main_loop_until([&] { return !session_->held.empty(); }));
  state_->feed_wake.notify();
  auto signalled = std::make_shared<std::atomic<bool>>(false);
  pool_.post([state = state_, signalled] {
    state->feed_wake.notify();
    signalled->store(true);
  });
  ASSERT_TRUE(run_main_loop_until([&] { return signalled->load(); }));
  for (int i = 0; i < 20; ++i) drain_main_loop();
  EXPECT_EQ(cycles_, 2);
  session_->release();
  ASSERT_TRUE(run_main_loop_until([&] { return cycles_ == 4; }));
  // No further cycle comes on its own (the interval is an hour): the next one waits for a
  // signal.
  for (int i = 0; i < 50; ++i) {
    drain_main_loop();
    g_usleep(1000);
  }
  EXPECT_EQ(cycles_, 4);

  // Stopped: a signal starts nothing.
  poller->shutdown();
  state_->feed_wake.notify();
  for (int i = 0; i < 50; ++i) {
    drain_main_loop();
    g_usleep(1000);
  }
  EXPECT_EQ(cycles_, 4);
}

TEST_F(FeedPollerTest, ACycleEndsWithThePageLoadWatchdog) {
  auto poller = make();
  state_->load_started.with([](std::optional<state::RuntimeState::Instant>& started) {
    started = Clock::now() - std::chrono::seconds(31);
  });
  poller->start();
  ASSERT_TRUE(run_main_loop_until([&] { return cycles_ == 1; }));
  EXPECT_THAT(window_->events, ElementsAre("offline"));
  // A load that has run for less than 30 s is left alone.
  window_->events.clear();
  state_->load_started.with([](std::optional<state::RuntimeState::Instant>& started) {
    started = Clock::now() - std::chrono::seconds(29);
  });
  state_->feed_wake.notify();
  ASSERT_TRUE(run_main_loop_until([&] { return cycles_ == 2; }));
  EXPECT_TRUE(window_->events.empty());
}

TEST_F(FeedPollerTest, SelfCheckModeHasNoPolling) {
  state_ = std::make_shared<state::RuntimeState>(true);
  auto poller = make();
  poller->start();
  state_->feed_wake.notify();
  for (int i = 0; i < 20; ++i) drain_main_loop();
  EXPECT_EQ(cycles_, 0);
}

// The network's return ends a back-off that a lost network caused, and one cycle follows after
// the spread; a back-off that the service caused runs its course. A wake brings one cycle in
// any case.
TEST_F(FeedPollerTest, TheNetworksReturnEndsOnlyALostNetworksBackOff) {
  constexpr const char* kFeedPath = "/api/v1/web/desktop/notifications";
  const std::string kFeed = std::string("GET ") + kFeedPath;
  auto service = std::make_shared<http::testing::FakeClient>();
  service->on("/api/v1/web/me", http::testing::Reply::failing(http::Error::kConnect));
  service->on(kFeedPath, http::testing::Reply::failing(http::Error::kConnect));
  service->on("/api/v1/web/requests/count", {200, R"({"pending":1})"});
  bool network = false;
  session_->cookie = "kn_web=s";
  FeedCycleDeps cycle;
  cycle.hosts = policy::test_hosts();
  cycle.session = session_;
  cycle.badge = [](std::int64_t) {};
  cycle.notify = [](const std::string&, const std::string&, const std::string&) {};
  cycle.request_permission = [](const std::function<void()>& answered) { answered(); };
  cycle.persist_owners = [](const std::set<std::uint64_t>&) {};
  cycle.network_available = [&] { return network; };
  cycle.steps = Steps::of(pool_);
  poller_ = std::make_shared<FeedPoller>(
      FeedPollerDeps{.state = state_,
                     .pool = &pool_,
                     .timers = &timers_,
                     .cycle = std::move(cycle),
                     .make_client = [service] { return http::testing::FakeClient::share(service); },
                     .data_dir = "",
                     .interval = std::chrono::hours(1),
                     .spread = [] { return std::chrono::milliseconds(0); }});
  const auto feeds = [&] {
    const std::vector<std::string> paths = service->paths();
    return std::count(paths.begin(), paths.end(), kFeed);
  };
  const auto failures = [&] {
    return state_->feed_failures.with([](std::uint32_t n) { return n; });
  };

  // The feed fails while the desktop reports no network: a back-off of 120 s.
  poller_->start();
  ASSERT_TRUE(run_main_loop_until([&] { return failures() == 1; }));
  EXPECT_EQ(feeds(), 1);
  // The network is back: the back-off ends, and a cycle follows at once (the spread is 0 here).
  network = true;
  poller_->network_back();
  EXPECT_EQ(failures(), 0u);
  ASSERT_TRUE(run_main_loop_until([&] { return feeds() == 2; }));
  // The service still refuses the connection, now with the network there: a failure of the
  // service, whose back-off stays through a network return.
  ASSERT_TRUE(run_main_loop_until([&] { return failures() == 1; }));
  poller_->network_back();
  EXPECT_EQ(failures(), 1u);
  // A wake brings a cycle, whose feed request still waits for the back-off.
  const std::size_t before = service->paths().size();
  poller_->resumed();
  ASSERT_TRUE(run_main_loop_until([&] { return service->paths().size() > before; }));
  for (int i = 0; i < 20; ++i) drain_main_loop();
  EXPECT_EQ(feeds(), 2);
  EXPECT_EQ(failures(), 1u);
}

TEST_F(FeedPollerTest, TheDeliveryFileIsReadAtStartAndRefusedWhenInvalid) {
  auto home = platform::testing::TempXdgHome::create("poller");
  ASSERT_TRUE(home);
  const std::string dir = home->data().string();
  ASSERT_TRUE(files::make_folders(dir));
  const std::string path = dir + "/delivery.json";
  struct Case {
    std::string text;
    std::uint64_t owner;  // after loading, from owner 5
  };
  const Case cases[] = {
      {R"({"owner":42,"cursor":7,"seen":["e1"]})", 42},
      {R"({"owner":42,"cursor":7,"seen":["e1"],"owner":43})", 5},
      {R"({"owner":-1,"cursor":7,"seen":[]})", 5},
      {"{", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    state_->delivery.with([](feed::DeliveryState& d) {
      d = feed::DeliveryState{.owner = 5, .cursor = 0, .seen = {}};
    });
    ASSERT_TRUE(files::write_file(path, c.text));
    make(dir)->load_state();
    EXPECT_EQ(state_->delivery.with([](const feed::DeliveryState& d) { return d.owner; }), c.owner);
  }
}

TEST_F(FeedPollerTest, TheDeliveryStateIsWrittenInOrder) {
  auto home = platform::testing::TempXdgHome::create("poller");
  ASSERT_TRUE(home);
  const std::string dir = home->data().string();
  ASSERT_TRUE(files::make_folders(dir));
  auto poller = make(dir);
  // Many states in a row: the last one is the one on disk.
  for (std::uint64_t cursor = 1; cursor <= 50; ++cursor) {
    poller->save_state(feed::DeliveryState{.owner = 42, .cursor = cursor, .seen = {}});
  }
  ASSERT_TRUE(run_main_loop_until([&] {
    const auto text = files::read_small_file(dir + "/delivery.json");
    return text && *text == R"({"owner":42,"cursor":50,"seen":[]})";
  }));
}

}  // namespace
}  // namespace kestrin::app
