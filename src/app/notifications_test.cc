// The clicks on notifications, with fakes of the window, the session and the service. No
// notification server is started: the clicks are handed in as the server would report them.
#include "app/notifications.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/testing/fake_window.h"
#include "feed/notification_id.h"
#include "http/testing/fake_client.h"
#include "policy/test_hosts.h"

namespace kestrin::app {
namespace {

using testing::FakeWindow;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The window's session; `answers` are given first, one per question, then `cookie`.
class Session : public SessionCookieSource {
 public:
  void session_cookie(Answer answer) override {
    if (answers.empty()) return answer(cookie);
    std::optional<std::string> next = answers.front();
    answers.pop_front();
    answer(next);
  }
  std::optional<std::string> cookie = "kn_web=s";
  std::deque<std::optional<std::string>> answers;
};

class NotificationClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = std::make_shared<NotificationCenter>(NotificationCenterDeps{
        .state = state_,
        .pool = &pool_,
        .timers = nullptr,
        .steps = Steps::inline_for_testing(),
        .app_id = "test.kestrin.Kestrin",
        .hosts = policy::test_hosts(),
        .data_dir = "",
        .session = session_,
        .make_click_client = [this]() -> Result<std::unique_ptr<http::Client>, http::Error> {
          return http::testing::FakeClient::share(service_);
        },
        .permission_patience = std::chrono::milliseconds(100)});
    center_->attach(window_);
    state_->delivery.with([](feed::DeliveryState& d) { d.owner = 42; });
  }
  void TearDown() override { pool_.shutdown(); }

  // Hands in a click; its steps run inline, so its handling is over on return.
  std::vector<std::string> click(const std::string& identifier) {
    window_->events.clear();
    center_->clicked(identifier);
    return window_->events;
  }

  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  runtime::ThreadPool pool_{1};
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  std::shared_ptr<NotificationCenter> center_;
  // Who the service says is signed in.
  void me(const char* answer) { service_->replace("/api/v1/web/me", {200, answer}); }
  std::size_t asked() const { return service_->requests().size(); }

  std::shared_ptr<http::testing::FakeClient> service_ = [] {
    auto fake = std::make_shared<http::testing::FakeClient>();
    fake->on("/api/v1/web/me", {200, R"({"authenticated":true,"webUserId":42})"});
    return fake;
  }();
};

TEST_F(NotificationClickTest, AClickOpensItsPageOnlyForTheSignedInOwner) {
  const std::string mine = feed::native_notification_id(42, "/app/requests/12", "e1");
  EXPECT_THAT(click(mine), ElementsAre("focus", "focus https://app.kestrin.test/app/requests/12"));

  // Another web user is signed in now: the window comes forward, the page does not open.
  me(R"({"authenticated":true,"webUserId":7})");
  EXPECT_THAT(click(mine), ElementsAre("focus"));
  me(R"({"authenticated":false,"webUserId":42})");
  EXPECT_THAT(click(mine), ElementsAre("focus"));

  // The session changed while the check was on its way, or there is none: no page.
  me(R"({"authenticated":true,"webUserId":42})");
  session_->answers = {std::string("kn_web=s"), std::string("kn_web=other")};
  EXPECT_THAT(click(mine), ElementsAre("focus"));
  session_->answers = {std::nullopt};
  EXPECT_THAT(click(mine), ElementsAre("focus"));
  EXPECT_THAT(click(mine), ElementsAre("focus", "focus https://app.kestrin.test/app/requests/12"));

  // Another owner's notification, or one not of ours: nothing at all, no request.
  const std::size_t before = asked();
  for (const std::string& other :
       {feed::native_notification_id(7, "/app/x", "e1"),
        feed::native_notification_id(42, "https://book.kestrin.test/app/x", "e1"),
        feed::native_notification_id(42, "/application", "e1"), mine + "=", std::string("%%"),
        std::string("smoke-test")}) {
    SCOPED_TRACE(other);
    EXPECT_THAT(click(other), IsEmpty());
  }
  EXPECT_EQ(asked(), before);
}

TEST_F(NotificationClickTest, WithoutANotificationServiceThePermissionCannotBeRequested) {
  std::vector<std::string> answers;
  center_->notification_permission(
      [&](const Result<std::string, std::string>& answer) { answers.push_back(answer.error()); });
  center_->test_notification(
      [&](const Result<void, std::string>& answer) { answers.push_back(answer.error()); });
  EXPECT_THAT(answers, ElementsAre("Notification permission could not be requested.",
                                   "Notification permission could not be requested."));
  EXPECT_FALSE(center_->post("id", "title", "body"));
  bool answered = false;
  center_->request_permission([&] { answered = true; });
  EXPECT_TRUE(answered);
}

// Clicks are handled one at a time, in the order they came: a click that arrives while another
// is being checked waits for it.
TEST_F(NotificationClickTest, ClicksKeepTheirOrder) {
  std::deque<SessionCookieSource::Answer> held;
  class HeldSession : public SessionCookieSource {
   public:
    explicit HeldSession(std::deque<Answer>* held) : held_(held) {}
    void session_cookie(Answer answer) override { held_->push_back(std::move(answer)); }

   private:
    std::deque<Answer>* held_;
  };
  center_ = std::make_shared<NotificationCenter>(NotificationCenterDeps{
      .state = state_,
      .pool = &pool_,
      .timers = nullptr,
      .steps = Steps::inline_for_testing(),
      .app_id = "test.kestrin.Kestrin",
      .hosts = policy::test_hosts(),
      .data_dir = "",
      .session = std::make_shared<HeldSession>(&held),
      .make_click_client = [this]() -> Result<std::unique_ptr<http::Client>, http::Error> {
        return http::testing::FakeClient::share(service_);
      }});
  center_->attach(window_);
  center_->clicked(feed::native_notification_id(42, "/app/requests/1", "e1"));
  center_->clicked(feed::native_notification_id(42, "/app/requests/2", "e2"));
  // Only the first click's check has begun.
  ASSERT_EQ(held.size(), 1u);
  while (!held.empty()) {
    SessionCookieSource::Answer answer = std::move(held.front());
    held.pop_front();
    answer("kn_web=s");
  }
  EXPECT_THAT(window_->events,
              ElementsAre("focus", "focus https://app.kestrin.test/app/requests/1", "focus",
                          "focus https://app.kestrin.test/app/requests/2"));
}

}  // namespace
}  // namespace kestrin::app
