// The clicks on notifications, with fakes of the window, the session and the service. No
// notification server is started: the clicks are handed in as the server would report them.
#include "app/notifications.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/testing/fake_window.h"
#include "feed/notification_id.h"
#include "policy/test_hosts.h"

namespace kestrin::app {
namespace {

using testing::FakeWindow;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Session : public SessionCookieSource {
 public:
  std::optional<std::string> session_cookie() override { return "kn_web=s"; }
};

// Answers the identity request with `me`; counts the requests.
class IdentityService : public http::Client {
 public:
  explicit IdentityService(std::string* me, int* asked) : me_(me), asked_(asked) {}
  Result<http::Response, http::Error> send(const http::Request&) override {
    ++*asked_;
    http::Response r;
    r.status = 200;
    r.body = *me_;
    return r;
  }

 private:
  std::string* me_;
  int* asked_;
};

class NotificationClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = std::make_shared<NotificationCenter>(NotificationCenterDeps{
        .state = state_,
        .pool = &pool_,
        .app_id = "test.kestrin.Kestrin",
        .hosts = policy::test_hosts(),
        .data_dir = "",
        .session = std::make_shared<Session>(),
        .make_click_client = [this]() -> Result<std::unique_ptr<http::Client>, http::Error> {
          return std::unique_ptr<http::Client>(std::make_unique<IdentityService>(&me_, &asked_));
        },
        .permission_patience = std::chrono::milliseconds(100)});
    center_->attach(window_);
    state_->delivery.with([](feed::DeliveryState& d) { d.owner = 42; });
  }
  void TearDown() override { pool_.shutdown(); }

  // Hands in a click and waits until its handling is over: the one worker takes a task posted
  // after it only once the click is done, and what the click asked of the window is then queued
  // on the main thread.
  std::vector<std::string> click(const std::string& identifier) {
    window_->events.clear();
    center_->clicked(identifier);
    auto handled = std::make_shared<std::atomic<bool>>(false);
    pool_.post([handled] { handled->store(true); });
    for (int i = 0; i < 10000 && !handled->load(); ++i) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return window_->events;
  }

  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  runtime::ThreadPool pool_{1};
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  std::shared_ptr<NotificationCenter> center_;
  std::string me_ = R"({"authenticated":true,"webUserId":42})";
  int asked_ = 0;
};

TEST_F(NotificationClickTest, AClickOpensItsPageOnlyForTheSignedInOwner) {
  const std::string mine = feed::native_notification_id(42, "/app/requests/12", "e1");
  EXPECT_THAT(click(mine), ElementsAre("focus", "focus https://app.kestrin.test/app/requests/12"));

  // Another web user is signed in now: the window comes forward, the page does not open.
  me_ = R"({"authenticated":true,"webUserId":7})";
  EXPECT_THAT(click(mine), ElementsAre("focus"));
  me_ = R"({"authenticated":false,"webUserId":42})";
  EXPECT_THAT(click(mine), ElementsAre("focus"));

  // Another owner's notification, or one not of ours: nothing at all, no request.
  const int asked = asked_;
  for (const std::string& other :
       {feed::native_notification_id(7, "/app/x", "e1"),
        feed::native_notification_id(42, "https://book.kestrin.test/app/x", "e1"),
        feed::native_notification_id(42, "/application", "e1"), mine + "=", std::string("%%"),
        std::string("smoke-test")}) {
    SCOPED_TRACE(other);
    EXPECT_THAT(click(other), IsEmpty());
  }
  EXPECT_EQ(asked_, asked);
}

TEST_F(NotificationClickTest, WithoutANotificationServiceThePermissionCannotBeRequested) {
  EXPECT_EQ(center_->notification_permission().error(),
            "Notification permission could not be requested.");
  EXPECT_EQ(center_->test_notification().error(),
            "Notification permission could not be requested.");
  EXPECT_FALSE(center_->post("id", "title", "body"));
}

}  // namespace
}  // namespace kestrin::app
