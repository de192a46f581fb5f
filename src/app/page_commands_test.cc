// The page commands with fakes of the parts they reach; no display needed.
#include "app/page_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/testing/fake_window.h"

namespace kestrin::app {
namespace {

using testing::FakeWindow;

using ::testing::ElementsAre;

// Records each call before judging it, so a refused provider shows up in calls too. Only the exact
// spelling "google" is accepted.
class FakeSignIn : public SignInCommands {
 public:
  Result<void, std::string> start_signin(std::string_view provider) override {
    calls.push_back("start " + std::string(provider));
    if (provider != "google") return Err{std::string("Choose a sign-in option.")};
    return {};
  }
  void cancel_signin() override { calls.push_back("cancel"); }

  std::vector<std::string> calls;
};

// Answers before returning, which the fixture's run needs in order to see the envelope.
class FakeNotifications : public NotificationCommands {
 public:
  void notification_permission(Answer<std::string> done) override { done(std::string("denied")); }
  void test_notification(Answer<void> done) override {
    done(Err{std::string("Notifications are disabled in system settings.")});
  }
};

// Holds the only lasting strong references to the fake window and sign-in, so a test can end one
// by resetting its pointer. The opener and retry fakes read their switches through this at call
// time, so a change also reaches commands that were built earlier.
class PageCommandsTest : public ::testing::Test {
 protected:
  // Leaves notifications null, which gives the table without the two notification commands.
  PageCommandTargets targets() {
    return PageCommandTargets{.state = state_,
                              .window = window_,
                              .sign_in = sign_in_,
                              .notifications = {},
                              .open_uri =
                                  [this](std::string_view uri) {
                                    opened_.emplace_back(uri);
                                    return opener_works_;
                                  },
                              .retry_connection =
                                  [this](const std::function<void(bool)>& done) {
                                    ++retries_;
                                    done(reachable_);
                                  }};
  }

  // Runs `name` with `args` as the channel would; the answer envelope.
  std::string run(const std::vector<platform::Command>& commands, const std::string& name,
                  platform::CommandArgs args = {}) {
    // The envelope is written into a local through a reference, so the answer must come before run
    // returns. "no answer" remains when nothing was reported by then, and stays distinct from an
    // unknown name.
    for (const platform::Command& command : commands) {
      if (command.name != name) continue;
      std::string answer = "no answer";
      command.run(std::move(args), platform::Responder::ForTesting(
                                       [&](std::string envelope) { answer = envelope; }));
      return answer;
    }
    return "no such command";
  }
  // Builds a fresh command list from the current targets on every call.
  std::string run(const std::string& name, platform::CommandArgs args = {}) {
    return run(page_commands(targets()), name, std::move(args));
  }

  // Returns a copy, so nothing refers to the stored string once with has returned.
  std::string user_agent() {
    return state_->user_agent.with([](const std::string& ua) { return ua; });
  }

  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  std::shared_ptr<FakeSignIn> sign_in_ = std::make_shared<FakeSignIn>();
  std::vector<std::string> opened_;
  bool opener_works_ = true;
  bool reachable_ = true;
  int retries_ = 0;
};

constexpr const char* kNull = R"({"ok":true,"value":null})";

// The message is pasted in without JSON escaping, so it must hold no quotes or backslashes.
std::string refused(const std::string& message) {
  return R"({"ok":false,"error":")" + message + "\"}";
}

// Compares the whole table through a map, so the order of the rows does not matter but a missing,
// extra or altered row fails.
TEST_F(PageCommandsTest, TheTableHasEveryCommandWithItsArgumentsAndKind) {
  std::map<std::string, std::pair<std::vector<std::string>, platform::CommandKind>> table;
  for (const platform::Command& c : page_commands(targets()))
    table[c.name] = {c.string_args, c.kind};
  using K = platform::CommandKind;
  using Args = std::vector<std::string>;
  EXPECT_EQ(table, (decltype(table){{"cancel_signin", {Args{}, K::kSync}},
                                    {"desktop_print", {Args{}, K::kSync}},
                                    {"desktop_ready", {Args{"userAgent"}, K::kSync}},
                                    {"open_external", {Args{"url"}, K::kSync}},
                                    {"refresh_notifications", {Args{}, K::kSync}},
                                    {"retry_connection", {Args{}, K::kSync}},
                                    {"start_signin", {Args{"provider"}, K::kSync}}}));
  // With a notification centre, its two commands too.
  const auto notifications = std::make_shared<FakeNotifications>();
  PageCommandTargets with = targets();
  with.notifications = notifications;
  const std::vector<platform::Command> commands = page_commands(with);
  // The map would hide a name listed twice, since the later row replaces the earlier; the size of
  // the list does not. Here it must be 7 + 2 = 9.
  EXPECT_EQ(commands.size(), table.size() + 2);
  EXPECT_EQ(run(commands, "notification_permission"), R"({"ok":true,"value":"denied"})");
  EXPECT_EQ(run(commands, "test_notification"),
            refused("Notifications are disabled in system settings."));
}

TEST_F(PageCommandsTest, DesktopReadyKeepsOnlyAcceptableUserAgentsAndWakesThePoller) {
  struct Case {
    std::string agent;
    bool kept;
  };
  // The length limit is tried on both sides, 512 bytes kept and 513 refused. The last two are a
  // control character, U+0085, in valid UTF-8 and a byte that never occurs in UTF-8.
  const Case cases[] = {
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", true},
      {std::string(512, 'a'), true},
      {std::string(513, 'a'), false},
      {"tab\there", false},
      {"", false},
      {"\xC2\x85 next line", false},
      {"bad \xFF utf-8", false},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    EXPECT_EQ(run("desktop_ready", {{"userAgent", c.agent}}), kNull);
    // A refused agent must leave the last kept one in place, so the five refused cases are all
    // compared with the 512 letters of the second case.
    if (c.kept) expected = c.agent;
    EXPECT_EQ(user_agent(), expected);
    // Taking the wake also clears it, so a wake from one case cannot be mistaken for one from the
    // next.
    EXPECT_EQ(state_->feed_wake.take(), c.kept);
  }
}

TEST_F(PageCommandsTest, OpenExternalOpensOnlyWhatMayLeaveNormalised) {
  struct Case {
    const char* url;
    std::string answer;
    const char* opened;  // nullptr: nothing
  };
  // The first case shows the normalising: the host is lowercased, the default port 443 dropped and
  // /a/../b reduced to /b, while query and fragment stay. A relative address fails to parse and is
  // invalid; http, a user name in the address and javascript do parse, but the policy refuses them
  // as unavailable.
  const Case cases[] = {
      {"https://Elsewhere.test:443/a/../b?q#f", kNull, "https://elsewhere.test/b?q#f"},
      {"mailto:someone@example.test", kNull, "mailto:someone@example.test"},
      {"not a url", refused("This link is invalid."), nullptr},
      {"/relative", refused("This link is invalid."), nullptr},
      {"http://elsewhere.test/", refused("This link is unavailable."), nullptr},
      {"https://user@elsewhere.test/", refused("This link is unavailable."), nullptr},
      {"javascript:alert(1)", refused("This link is unavailable."), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared each round, so an address opened by an earlier case cannot satisfy or spoil this
    // one.
    opened_.clear();
    EXPECT_EQ(run("open_external", {{"url", c.url}}), c.answer);
    if (c.opened) {
      EXPECT_THAT(opened_, ElementsAre(c.opened));
    } else {
      EXPECT_TRUE(opened_.empty());
    }
  }
  // The address itself passes both checks, so the error can only come from the opener.
  opener_works_ = false;
  EXPECT_EQ(run("open_external", {{"url", "https://elsewhere.test/"}}),
            refused("This link could not be opened."));
}

TEST_F(PageCommandsTest, PrintSignInAndRefreshReachTheirParts) {
  EXPECT_EQ(run("desktop_print"), kNull);
  window_->print_fails = true;
  EXPECT_EQ(run("desktop_print"), refused("Print could not be opened."));
  // The failed print is recorded as well: both commands reached the window, and only the answer
  // differed.
  EXPECT_THAT(window_->events, ElementsAre("print", "print"));

  EXPECT_EQ(run("start_signin", {{"provider", "google"}}), kNull);
  // The provider is passed on as the page wrote it; the refusal comes from the sign-in part, as
  // "start Google" in its calls shows.
  EXPECT_EQ(run("start_signin", {{"provider", "Google"}}), refused("Choose a sign-in option."));
  EXPECT_EQ(run("cancel_signin"), kNull);
  EXPECT_THAT(sign_in_->calls, ElementsAre("start google", "start Google", "cancel"));

  EXPECT_EQ(run("refresh_notifications"), kNull);
  EXPECT_TRUE(state_->feed_wake.take());

  // With the window gone, printing has nothing to print.
  const std::vector<platform::Command> commands = page_commands(targets());
  // The commands were built while the window existed. They hold it weakly, so dropping the
  // fixture's reference ends it, and the handler's lock then finds nothing.
  window_.reset();
  EXPECT_EQ(run(commands, "desktop_print"), refused("Kestrin is not open."));
}

// An unreachable service is a successful answer with the value false, not a rejection. The count
// of two shows that each command ran the check exactly once.
TEST_F(PageCommandsTest, RetryConnectionAnswersWhetherTheServiceAnswered) {
  reachable_ = false;
  EXPECT_EQ(run("retry_connection"), R"({"ok":true,"value":false})");
  reachable_ = true;
  EXPECT_EQ(run("retry_connection"), R"({"ok":true,"value":true})");
  EXPECT_EQ(retries_, 2);
}

}  // namespace
}  // namespace kestrin::app
