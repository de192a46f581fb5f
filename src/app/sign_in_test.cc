// The sign-in's commands, callbacks, expiry and card, with a fake window and a settable clock.
// No display: the card is seen as the scripts the window is asked to run.
#include "app/sign_in.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/testing/fake_window.h"
#include "http/testing/fake_client.h"
#include "policy/test_hosts.h"
#include "url/url.h"

namespace kestrin::app {
namespace {

using testing::FakeWindow;

// The sign-in card's scripts, by what they do.
std::string card_event(std::string_view script) {
  // The match is on the whole script text, built anew from the policy, so a change to a card's
  // look leaves the expectations alone. Only the state's key reaches them, as in "card waiting".
  if (script == policy::kDismissCardScript) return "card removed";
  for (const auto state : {policy::CardState::kWaiting, policy::CardState::kWorking,
                           policy::CardState::kCanceled, policy::CardState::kError}) {
    if (script == policy::card_script(state)) return "card " + std::string(policy::card_key(state));
  }
  // A script that fits no known state still gets a name, so an unexpected one breaks an exact
  // event list instead of passing unseen.
  return "other script";
}

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Calls the answer back inside the request itself and with the same cookie each time, so no test
// has to wait for it.
class FixedSession : public SessionCookieSource {
 public:
  void session_cookie(Answer answer) override { answer("a=1"); }
};

// Headers are a list of pairs, not a map, because one answer may carry Set-Cookie several times.
http::testing::Reply answer(long status, std::string body,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
  return http::testing::Reply(status, std::move(body), std::move(headers));
}

// SetUp() builds the controller before a test can arrange anything, so the dependencies that tests
// vary are lambdas reading the fixture's members when called: service_, now_, browser_works_ and
// cookie_store_works_ may change at any time. The expiry delay is fixed at construction, and
// changing it takes another make().
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_->page = "https://app.kestrin.test/app/";
    window_->describe_script = card_event;
    // One second past the 600 s at which a callback is refused, and far longer than a test runs,
    // so the timer stays out of the way unless a test asks for a shorter delay.
    make(std::chrono::seconds(601));
  }
  void TearDown() override {
    // The controller goes first because it uses the timers and the pool, and the pool goes last
    // because the timers were built on it.
    controller_->shutdown();
    timers_.shutdown();
    pool_.shutdown();
  }

  void make(std::chrono::milliseconds expiry_delay) {
    // A second call replaces the controller that SetUp() made. The old one is shut down first,
    // since both share the same state, window, timers and pool.
    if (controller_) controller_->shutdown();
    SignInDeps deps;
    deps.state = state_;
    deps.pool = &pool_;
    deps.timers = &timers_;
    deps.window = window_;
    deps.hosts = policy::test_hosts();
    deps.open_uri = [this](std::string_view uri) {
      opened_.emplace_back(uri);
      return browser_works_;
    };
    deps.now = [this] { return now_; };
    deps.expiry_delay = expiry_delay;
    // Each client made shares the service as it is at that moment, so a test can put its scripted
    // answers in service_ after the controller exists.
    deps.make_client = [this]() -> Result<std::unique_ptr<http::Client>, http::Error> {
      return http::testing::FakeClient::share(service_);
    };
    deps.session = session_;
    // The cookie is noted before the result is given, so a store that is set to fail leaves its
    // record too. A cookie without a domain would be noted with "-".
    deps.store_cookie = [this](platform::SoupCookiePtr cookie, std::function<void(bool)> done) {
      stored_.push_back(platform::cookie_record(cookie.get()).name + "@" +
                        platform::cookie_record(cookie.get()).domain.value_or("-"));
      done(cookie_store_works_);
    };
    controller_ = std::make_shared<SignInController>(std::move(deps));
  }

  // The state of the live attempt, as the authorize address carried it.
  std::string attempt_state() {
    // An empty string means that no attempt is live, which is how the tests check that one was
    // cleared.
    return state_->sign_in.with(
        [](const signin::SignIn& s) { return s.attempt ? s.attempt->state : std::string(); });
  }
  static std::string callback(const std::string& state, const std::string& tail) {
    return "kestrin://auth/callback?state=" + state + "&" + tail;
  }
  // Reading also empties the log, so each expectation covers just the events since the last call.
  // Tests call it for that effect alone, to drop the events of their preparation.
  std::vector<std::string> take_events() { return std::exchange(window_->events, {}); }
  std::optional<policy::CardState> recorded_card() {
    return state_->sign_in_card.with([](const auto& card) { return card; });
  }

  // Runs the main loop until the window has seen `count` events.
  void wait_for_events(std::size_t count) {
    // The hand-off ends on the main thread, so the loop has to be turned here, without blocking.
    // It gives up after 2000 turns of at least 1 ms, about two seconds, and reports nothing: the
    // caller's check of the events then fails.
    for (int i = 0; i < 2000 && window_->events.size() < count; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }

  const std::string code_ = std::string(43, 'c');
  std::shared_ptr<http::testing::FakeClient> service_ =
      std::make_shared<http::testing::FakeClient>();
  std::shared_ptr<FixedSession> session_ = std::make_shared<FixedSession>();
  std::vector<std::string> stored_;
  bool cookie_store_works_ = true;
  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  // Declared before the timers, which take a reference to it: members are built in this order and
  // destroyed in reverse.
  runtime::ThreadPool pool_{1};
  runtime::Timers timers_{pool_};
  std::shared_ptr<SignInController> controller_;
  std::vector<std::string> opened_;
  bool browser_works_ = true;
  signin::Clock::time_point now_ = signin::Clock::now();
};

// An unknown option is refused before the browser or the card is touched, and the name is matched
// by case: "Google" fails where "google" starts an attempt.
TEST_F(SignInTest, StartOpensTheAuthorizePageAndShowsTheWaitingCard) {
  EXPECT_EQ(controller_->start_signin("Google").error(), "Choose a sign-in option.");
  EXPECT_EQ(controller_->start_signin("").error(), "Choose a sign-in option.");
  EXPECT_THAT(opened_, IsEmpty());
  EXPECT_THAT(take_events(), IsEmpty());

  ASSERT_TRUE(controller_->start_signin("google"));
  ASSERT_EQ(opened_.size(), 1u);
  // The attempt can be read without a check because the assertion above proved the start. Its
  // nonce must stay out of the address handed to the browser, while its state must be in it.
  const std::string nonce =
      state_->sign_in.with([](const signin::SignIn& s) { return s.attempt->nonce; });
  EXPECT_THAT(opened_[0], HasSubstr("https://app.kestrin.test/api/v1/native/authorize?"));
  EXPECT_THAT(opened_[0], HasSubstr("&state=" + attempt_state() + "&provider=google"));
  EXPECT_THAT(opened_[0], ::testing::Not(HasSubstr(nonce)));
  EXPECT_THAT(take_events(), ElementsAre("card waiting"));
}

// The event order shows the steps: the waiting card comes up before the browser is tried, the
// failure cancels the attempt and takes that card away, and the error card comes last.
TEST_F(SignInTest, ABrowserThatCannotOpenCancelsTheAttempt) {
  browser_works_ = false;
  EXPECT_EQ(controller_->start_signin("microsoft").error(), "Your browser could not be opened.");
  EXPECT_EQ(attempt_state(), "");
  EXPECT_THAT(take_events(), ElementsAre("card waiting", "card removed", "card error"));
  EXPECT_EQ(recorded_card(), policy::CardState::kError);
}

TEST_F(SignInTest, CallbacksFollowTheAttempt) {
  ASSERT_TRUE(controller_->start_signin("google"));
  const std::string first = attempt_state();
  ASSERT_TRUE(controller_->start_signin("google"));
  const std::string second = attempt_state();
  take_events();

  // The replaced attempt's callback: refused, the live one kept.
  controller_->handle_callback(callback(first, "code=" + code_));
  // The window comes forward even for a callback that is refused, and the focus comes before the
  // card.
  EXPECT_THAT(take_events(), ElementsAre("focus", "card error"));
  EXPECT_EQ(attempt_state(), second);

  // The user refused: canceled; the same link again finds no attempt.
  controller_->handle_callback(callback(second, "error=access_denied"));
  EXPECT_THAT(take_events(), ElementsAre("focus", "card canceled"));
  // The refusal above used up the attempt, so the same link now matches nothing and gives the
  // error card, not the canceled one.
  controller_->handle_callback(callback(second, "error=access_denied"));
  EXPECT_THAT(take_events(), ElementsAre("focus", "card error"));

  // A code: working, and while it finishes every callback is silent.
  ASSERT_TRUE(controller_->start_signin("google"));
  const std::string third = attempt_state();
  take_events();
  controller_->handle_callback(callback(third, "code=" + code_));
  EXPECT_THAT(take_events(), ElementsAre("focus", "card working"));
  // While this flag is set, a repeated callback may bring the window forward but must not replace
  // the working card.
  EXPECT_TRUE(state_->sign_in.with([](const signin::SignIn& s) { return s.finishing; }));
  controller_->handle_callback(callback(third, "code=" + code_));
  EXPECT_THAT(take_events(), ElementsAre("focus"));

  // Cancel leaves every state: the card goes, and stray callbacks show the error again.
  controller_->cancel_signin();
  EXPECT_THAT(take_events(), ElementsAre("card removed"));
  EXPECT_EQ(recorded_card(), std::nullopt);
  // Canceling also ends the silence: the callback that gave only "focus" a moment ago now finds no
  // attempt and no hand-off, and shows the error.
  controller_->handle_callback(callback(third, "code=" + code_));
  EXPECT_THAT(take_events(), ElementsAre("focus", "card error"));
}

TEST_F(SignInTest, ACallbackTenMinutesAfterTheStartIsTooLate) {
  ASSERT_TRUE(controller_->start_signin("google"));
  const std::string live = attempt_state();
  take_events();
  // Exactly 600 s is already too late, so the limit itself is outside the allowed time.
  now_ += std::chrono::seconds(600);
  controller_->handle_callback(callback(live, "code=" + code_));
  EXPECT_THAT(take_events(), ElementsAre("focus", "card error"));
  // The late callback does not clear the attempt. That is left to the expiry timer, which the next
  // test covers.
  EXPECT_EQ(attempt_state(), live);
}

TEST_F(SignInTest, TheExpiryTimerShowsTheErrorWhenItClearsTheAttempt) {
  // With no delay the timer is due at once, so the attempt's age has to come from the clock alone:
  // it starts at now - 601 s, and the clock then returns to now, which makes it 601 s old.
  make(std::chrono::milliseconds(0));
  now_ -= std::chrono::seconds(601);  // the attempt starts long before the timer looks
  ASSERT_TRUE(controller_->start_signin("google"));
  now_ += std::chrono::seconds(601);
  // Drops the waiting card's event, since the loop below stops at the first event it finds.
  take_events();
  for (int i = 0; i < 400 && window_->events.empty(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5000);
  }
  EXPECT_THAT(take_events(), ElementsAre("card error"));
  EXPECT_EQ(attempt_state(), "");
}

TEST_F(SignInTest, TheCardIsShownOnAppPagesOnlyAndComesBackAfterALoad) {
  window_->page = "kestrin-asset://localhost/index.html";
  // Off the app's pages the card is only recorded and no script runs. The record is what
  // page_loaded() shows later.
  controller_->show_card(policy::CardState::kError);
  EXPECT_THAT(take_events(), IsEmpty());
  EXPECT_EQ(recorded_card(), policy::CardState::kError);
  // Each page differs from the app's origin in one part: the port, the scheme or the host. None of
  // them may receive the card.
  for (const char* page : {"https://app.kestrin.test:8443/app/", "http://app.kestrin.test/app/",
                           "https://book.kestrin.test/app/"}) {
    window_->page = page;
    controller_->page_loaded();
    EXPECT_THAT(take_events(), IsEmpty()) << page;
  }
  // Port 443 is the default for https, so this address has the same origin as the one without a
  // port.
  window_->page = "https://app.kestrin.test:443/app/home";
  controller_->page_loaded();
  EXPECT_THAT(take_events(), ElementsAre("card error"));
  // Dismissing clears the record too, so the load that follows adds no event and "card removed"
  // stands alone.
  controller_->dismiss_card();
  controller_->page_loaded();
  EXPECT_THAT(take_events(), ElementsAre("card removed"));
}

TEST_F(SignInTest, AMatchedCodeBringsTheSessionIntoTheWindow) {
  const std::string token(43, 't');
  const std::string handoff(43, 'h');
  // One answer for each request, in the order of the paths checked below: the code exchange, the
  // hand-off code, the deletion of the native session and the browser session.
  service_ = std::make_shared<http::testing::FakeClient>(std::vector<http::testing::Reply>{
      answer(200, R"({"token":")" + token + R"(","desktop_proof":"proof"})"),
      answer(200, R"({"code":")" + handoff + R"("})"),
      answer(204, ""),
      answer(200, R"({"outcome":"signed_in"})",
             {{"Set-Cookie", "kn_web=session; Path=/; Secure; HttpOnly"},
              {"Set-Cookie", "other=1; Path=/"},
              {"Set-Cookie", "kn_web=second; Domain=kestrin.test; Path=/"}}),
  });
  ASSERT_TRUE(controller_->start_signin("google"));
  const std::string live = attempt_state();
  take_events();
  controller_->handle_callback(callback(live, "code=" + code_));
  wait_for_events(4);
  EXPECT_THAT(take_events(), ElementsAre("focus", "card working", "card removed",
                                         "focus https://app.kestrin.test/app/"));
  EXPECT_THAT(
      service_->paths(),
      ElementsAre("POST /api/v1/native/session/code", "POST /api/v1/native/browser-handoff",
                  "DELETE /api/v1/native/session", "POST /api/v1/web/native/browser-session"));
  // A cookie without a Domain attribute is the app host's; one with it is for that domain.
  EXPECT_THAT(stored_, ElementsAre("kn_web@app.kestrin.test", "kn_web@.kestrin.test"));
  // Were the card still recorded, the next page load would bring it back after a successful
  // sign-in.
  EXPECT_EQ(recorded_card(), std::nullopt);
  EXPECT_FALSE(state_->sign_in.with([](const signin::SignIn& s) { return s.finishing; }));
}

TEST_F(SignInTest, AFailedHandOffShowsTheErrorAndSilencesStrayCallbacks) {
  struct Case {
    const char* name;
    std::vector<http::testing::Reply> answers;
    bool store_works;
  };
  const std::string token = R"({"token":")" + std::string(43, 't') + R"(","desktop_proof":"p"})";
  const std::string handoff = R"({"code":")" + std::string(43, 'h') + R"("})";
  // The cases fail at different depths: at the first request, at the last answer when it holds no
  // kn_web cookie, and after all the answers when the store refuses the cookie.
  const Case cases[] = {
      {"code exchange refused", {answer(500, "")}, true},
      {"no session cookie",
       {answer(200, token), answer(200, handoff), answer(204, ""),
        answer(200, R"({"outcome":"signed_in"})", {{"Set-Cookie", "other=1"}})},
       true},
      {"the cookie cannot be stored",
       {answer(200, token), answer(200, handoff), answer(204, ""),
        answer(200, R"({"outcome":"signed_in"})", {{"Set-Cookie", "kn_web=1"}})},
       false},
  };
  // All cases run on one controller and one state, so each start after the first also proves that
  // a failed hand-off does not block a new attempt.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_ = std::make_shared<http::testing::FakeClient>(c.answers);
    cookie_store_works_ = c.store_works;
    ASSERT_TRUE(controller_->start_signin("google"));
    const std::string live = attempt_state();
    take_events();
    controller_->handle_callback(callback(live, "code=" + code_));
    wait_for_events(3);
    EXPECT_THAT(take_events(), ElementsAre("focus", "card working", "card error"));
    // The hand-off ended in failure: the same callback again shows nothing new.
    controller_->handle_callback(callback(live, "code=" + code_));
    // Unlike after a cancel, no second error card is shown, because the failure has already been
    // reported for this attempt.
    EXPECT_THAT(take_events(), ElementsAre("focus"));
  }
}

}  // namespace
}  // namespace kestrin::app
