// The poller's decisions, with a scripted service, a settable clock and recording fakes. No
// display and no waiting in real time: the cycle's steps run inline.
#include "app/feed_cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/feed_poller.h"
#include "feed/notification_id.h"
#include "http/testing/fake_client.h"
#include "policy/test_hosts.h"

namespace kestrin::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers inside the call, as the inline steps do, so a whole cycle can finish before
// run_feed_cycle returns. Scripted answers go first; once they run out, each call gets `cookie`,
// where nullopt stands for no session.
class Session : public SessionCookieSource {
 public:
  void session_cookie(Answer answer) override {
    if (answers.empty()) return answer(cookie);
    // Copied and popped before `answer` runs: the answer carries the cycle on inline and can ask
    // for the cookie again, and that nested call must find the next entry, not this one.
    std::optional<std::string> next = answers.front();
    answers.pop_front();
    answer(next);
  }
  std::optional<std::string> cookie = "kn_web=s1";
  std::deque<std::optional<std::string>> answers;  // taken first, one per call
};

constexpr const char* kMe = "/api/v1/web/me";
constexpr const char* kFeed = "/api/v1/web/desktop/notifications";
constexpr const char* kCount = "/api/v1/web/requests/count";

// A GET of `path`, as the fake client records it.
std::string get(const char* path) { return std::string("GET ") + path; }

// `id` and `url` go into the JSON unescaped, so they must hold no quotes or backslashes. The title
// is built from the id, so event_json("e1") has the title "T e1", which the tests look for in
// posted_.
std::string event_json(const std::string& id, const std::string& url = "/app/x") {
  return R"({"id":")" + id + R"(","title":"T )" + id + R"(","body":"B","url":")" + url + "\"}";
}

// The events are joined as raw JSON text, with a comma before each but the first. feed_json(42, 1,
// {}) gives {"ownerId":42,"cursor":1,"events":[]}, a valid page with nothing to show.
std::string feed_json(std::uint64_t owner, std::uint64_t cursor, std::vector<std::string> events) {
  std::string out = R"({"ownerId":)" + std::to_string(owner) + R"(,"cursor":)" +
                    std::to_string(cursor) + R"(,"events":[)";
  for (std::size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
  return out + "]}";
}

// One whole cycle with `client`; it must end.
FeedOutcome poll_once(const FeedCycleDeps& deps, http::Client& client) {
  // Stays empty unless the callback runs, which tells a cycle that never ended from one that ended
  // with kNotAsked. The callback holds a reference to this local, so the cycle must end before
  // poll_once returns.
  std::optional<FeedOutcome> done;
  // The deps are copied for each cycle, while the shared state behind their pointers stays the
  // same. The client pointer has no owner and deletes nothing: `client` belongs to the caller and
  // must outlive the cycle.
  run_feed_cycle(std::make_shared<const FeedCycleDeps>(deps),
                 std::shared_ptr<http::Client>(std::shared_ptr<void>(), &client),
                 [&](FeedOutcome outcome) { done = outcome; });
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(done) << "the cycle did not end";
  return done.value_or(FeedOutcome::kNotAsked);
}

// Starts each test with user 42 signed in, permission granted and three requests pending. The feed
// itself has no reply here, so a test that gets as far as the feed request must script kFeed
// first.
class FeedCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deps_.state = state_;
    deps_.hosts = policy::test_hosts();
    deps_.session = session_;
    deps_.badge = [this](std::int64_t count) { badges_.push_back(count); };
    deps_.notify = [this](const std::string& id, const std::string& title, const std::string&) {
      posted_.push_back(title);
      ids_.push_back(id);
    };
    // Counts the question and answers at once, so the cycle can go on. It leaves
    // notifications_allowed alone: a test that wants permission denied sets that flag itself.
    deps_.request_permission = [this](const std::function<void()>& answered) {
      ++permission_requests_;
      answered();
    };
    // Keeps the text that would go to the file, so tests compare the stored form as well as the
    // number and order of saves.
    deps_.persist_delivery = [this](const feed::DeliveryState& d) {
      saved_.push_back(feed::write_delivery_state(d));
    };
    deps_.persist_owners = [this](const std::set<std::uint64_t>& owners) {
      saved_owners_.push_back(feed::write_permission_owners(owners));
    };
    // Reads now_ at each call, so moving now_ between two cycles is all a test needs to let time
    // pass.
    deps_.now = [this] { return now_; };
    deps_.steps = Steps::inline_for_testing();
    state_->notifications_allowed->store(true);
    state_->user_agent.with([](std::string& ua) { ua = "Agent/1"; });
    service_.on(kMe, {200, R"({"authenticated":true,"webUserId":42})"});
    service_.on(kCount, {200, R"({"pending":3})"});
  }

  feed::DeliveryState delivery() {
    return state_->delivery.with([](const feed::DeliveryState& d) { return d; });
  }
  std::optional<Clock::time_point> not_before() {
    return state_->feed_not_before.with([](const auto& t) { return t; });
  }

  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  // The requests to `path` so far.
  std::size_t count(const char* path) const {
    // The recorded paths carry no query, so feed requests with different cursors all count as the
    // same path.
    const std::vector<std::string> paths = service_.paths();
    return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), get(path)));
  }

  http::testing::FakeClient service_;
  FeedCycleDeps deps_;
  Clock::time_point now_ = Clock::now();
  std::vector<std::int64_t> badges_;
  std::vector<std::string> posted_;
  std::vector<std::string> ids_;
  std::vector<std::string> saved_;
  std::vector<std::string> saved_owners_;
  int permission_requests_ = 0;
};

TEST_F(FeedCycleTest, ACycleAsksWhoIsSignedInThenShowsTheNewEventsAndSetsTheBadge) {
  service_.on(kFeed, {200, feed_json(42, 7, {event_json("e1"), event_json("e2")})});
  poll_once(deps_, service_);
  EXPECT_THAT(service_.paths(), ElementsAre(get(kMe), get(kFeed), get(kCount)));
  // The headers, in their order, and the cursor.
  const http::Request feed = service_.requests()[1];
  EXPECT_EQ(feed.url, "https://app.kestrin.test/api/v1/web/desktop/notifications?cursor=0");
  // ASSERT stops the test here if the size is wrong, since the lines below index headers 0 to 2.
  ASSERT_EQ(feed.headers.size(), 3u);
  EXPECT_EQ(feed.headers[0].name + ": " + feed.headers[0].value, "User-Agent: Agent/1");
  // Still 0 although the identity reply has already named user 42: no page has set the delivery
  // owner yet. The second cycle below sends 42.
  EXPECT_EQ(feed.headers[1].name + ": " + feed.headers[1].value,
            "X-Kestrin-Expected-Web-User-Id: 0");
  EXPECT_EQ(feed.headers[2].name + ": " + feed.headers[2].value, "Cookie: kn_web=s1");
  EXPECT_TRUE(feed.headers[2].sensitive);
  // Asked once for this user, remembered.
  EXPECT_EQ(permission_requests_, 1);
  EXPECT_THAT(saved_owners_, ElementsAre("[42]"));
  // Shown, recorded, advanced, saved; the badge from the count.
  EXPECT_THAT(posted_, ElementsAre("T e1", "T e2"));
  EXPECT_EQ(feed::decode_notification_id(ids_[0]),
            (feed::NotificationClick{.owner = 42, .url = "/app/x"}));
  EXPECT_EQ(delivery().owner, 42u);
  EXPECT_EQ(delivery().cursor, 7u);
  EXPECT_THAT(saved_, ElementsAre(R"({"owner":42,"cursor":7,"seen":["e1","e2"]})"));
  EXPECT_THAT(badges_, ElementsAre(3));

  // The next cycle: the same user is not asked again, shown events are not shown twice.
  service_.replace(kFeed, {200, feed_json(42, 9, {event_json("e2"), event_json("e3")})});
  poll_once(deps_, service_);
  EXPECT_EQ(permission_requests_, 1);
  EXPECT_THAT(posted_, ElementsAre("T e1", "T e2", "T e3"));
  // Each full cycle makes three requests, so index 3 is the second cycle's identity request and
  // index 4 its feed request.
  EXPECT_EQ(service_.requests()[4].headers[1].value, "42");
  EXPECT_EQ(service_.requests()[4].url,
            "https://app.kestrin.test/api/v1/web/desktop/notifications?cursor=7");
}

TEST_F(FeedCycleTest, WithoutASessionNothingIsAskedAndTheBadgeGoes) {
  // A missing cookie and an empty one both count as signed out. Each of the two cycles removes the
  // badge, hence two zeros and not even an identity request.
  for (const std::optional<std::string>& cookie :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    session_->cookie = cookie;
    poll_once(deps_, service_);
  }
  EXPECT_THAT(service_.requests(), IsEmpty());
  EXPECT_THAT(badges_, ElementsAre(0, 0));
}

TEST_F(FeedCycleTest, FeedRepliesDriveTheBackOffAndTheState) {
  struct Case {
    const char* name;
    long status;  // 0: no reply at all
    std::string body;
    bool failure;  // counted toward the back-off
    // An empty list means the badge is left as it was, {0} that it is removed, and {3} that the
    // pending count was applied, which here happens only after a usable page.
    std::vector<std::int64_t> badges;
    std::uint64_t cursor_after;
  };
  const std::string page = feed_json(42, 5, {event_json("a")});
  const Case cases[] = {
      {"no reply", 0, "", true, {}, 3},
      {"503", 503, "", true, {}, 3},
      {"302 is not followed", 302, "", true, {}, 3},
      {"401", 401, "", false, {0}, 3},
      {"403", 403, "", false, {0}, 3},
      {"409 reads from the start", 409, "", false, {0}, 0},
      {"malformed page", 200, "{", false, {}, 3},
      {"owner 0", 200, feed_json(0, 5, {event_json("a")}), false, {}, 3},
      {"a page", 200, page, false, {3}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts again from owner 42, cursor 3, two failures and no wait. Without the
    // reset, the wait left by one failing case would keep the next case's feed request from being
    // sent.
    state_->delivery.with([](feed::DeliveryState& d) {
      d.owner = 42;
      d.cursor = 3;
    });
    state_->feed_failures.with([](std::uint32_t& n) { n = 2; });
    state_->feed_not_before.with([](auto& t) { t.reset(); });
    badges_.clear();
    if (c.status == 0) {
      service_.replace(kFeed, http::testing::Reply::failing(http::Error::kTimeout));
    } else {
      service_.replace(kFeed, {c.status, c.body});
    }
    poll_once(deps_, service_);
    const std::uint32_t failures = state_->feed_failures.with([](std::uint32_t n) { return n; });
    if (c.failure) {
      EXPECT_EQ(failures, 3u);
      // The third failure in a row waits 60 × 2^3 = 480 s, counted from the settable clock, which
      // does not move during the cycle.
      EXPECT_EQ(not_before(), now_ + std::chrono::seconds(480));
    } else if (c.status == 200) {
      EXPECT_EQ(failures, 0u);  // every 2xx resets the back-off, usable or not
      EXPECT_EQ(not_before(), std::nullopt);
    } else {
      EXPECT_EQ(failures, 2u);  // 401, 403 and 409 leave it alone
    }
    EXPECT_EQ(badges_, c.badges);
    EXPECT_EQ(delivery().cursor, c.cursor_after);
  }
}

TEST_F(FeedCycleTest, TheBackOffGrowsTo3840SecondsAndHoldsTheFeedRequestBack) {
  std::vector<std::int64_t> delays;
  for (std::uint32_t n = 1; n <= 9; ++n) delays.push_back(feed_backoff(n).count());
  // From n = 6 on the exponent stays at 6, and 60 × 64 = 3840.
  EXPECT_THAT(delays, ElementsAre(120, 240, 480, 960, 1920, 3840, 3840, 3840, 3840));
  EXPECT_EQ(feed_backoff(0).count(), 60);
  EXPECT_EQ(feed_backoff(0xFFFFFFFFu).count(), 3840);

  // 503 three times: the next feed request is not sent before 120, 240, then 480 s.
  service_.on(kFeed, {503, ""});
  for (const int wait : {120, 240, 480}) {
    poll_once(deps_, service_);
    const std::size_t feeds = count(kFeed);
    // One second short of the deadline the feed request must be held back. The extra second below
    // lands exactly on the deadline, where the next poll_once is already allowed to send.
    now_ += std::chrono::seconds(wait - 1);
    poll_once(deps_, service_);  // too early: identity only
    EXPECT_EQ(count(kFeed), feeds);
    now_ += std::chrono::seconds(1);
  }
  // On time, a 200 resets it.
  service_.replace(kFeed, {200, feed_json(42, 1, {})});
  poll_once(deps_, service_);
  EXPECT_EQ(state_->feed_failures.with([](std::uint32_t n) { return n; }), 0u);
  EXPECT_EQ(not_before(), std::nullopt);
}

TEST_F(FeedCycleTest, PagesAreUsedWithinTheirLimitsAndOnlyForTheSameSession) {
  std::vector<std::string> many;
  // One event over the limit of 1100. Such a page is refused whole, not cut short: nothing is
  // posted and the cursor stays at 0.
  for (int i = 0; i < 1101; ++i) many.push_back(event_json(std::string("e") + std::to_string(i)));
  service_.on(kFeed, {200, feed_json(42, 5, many)});
  poll_once(deps_, service_);
  EXPECT_THAT(posted_, IsEmpty());
  EXPECT_EQ(delivery().cursor, 0u);

  // Exactly 1100 is used (100 shown at most).
  many.pop_back();
  service_.replace(kFeed, {200, feed_json(42, 5, many)});
  poll_once(deps_, service_);
  // Only 100 of the 1100 events are posted, yet the cursor still moves to 5, so the next request
  // does not go back for the rest.
  EXPECT_EQ(posted_.size(), 100u);
  EXPECT_EQ(delivery().cursor, 5u);

  // The window's session changed while the page was on its way: dropped.
  posted_.clear();
  service_.replace(kFeed, {200, feed_json(42, 6, {event_json("late")})});
  // One answer for each time the cycle reads the session; the third is read once the page has
  // arrived and no longer matches. A change to how often the cycle reads the cookie shifts these
  // answers, and this list must follow.
  session_->answers = {std::string("kn_web=s1"), std::string("kn_web=s1"),
                       std::string("kn_web=other")};
  poll_once(deps_, service_);
  EXPECT_THAT(posted_, IsEmpty());
  EXPECT_EQ(delivery().cursor, 5u);
}

TEST_F(FeedCycleTest, WithoutPermissionTheOwnerIsKeptButNothingIsShownOrPassed) {
  state_->notifications_allowed->store(false);
  // The stored state belongs to user 7, so the page for 42 brings a change of owner. That change
  // must be saved, while the page's own cursor 5 must not be taken over, because its event was
  // never shown.
  state_->delivery.with([](feed::DeliveryState& d) {
    d.owner = 7;
    d.cursor = 9;
    d.seen = {"old"};
  });
  service_.on(kFeed, {200, feed_json(42, 5, {event_json("a")})});
  poll_once(deps_, service_);
  EXPECT_THAT(posted_, IsEmpty());
  // Another owner: seen emptied and the cursor reset, saved even without permission.
  EXPECT_THAT(saved_, ElementsAre(R"({"owner":42,"cursor":0,"seen":[]})"));
  poll_once(deps_, service_);
  EXPECT_EQ(service_.requests().back().url, "https://app.kestrin.test/api/v1/web/requests/count");
  // The feed request is the last but one, just before the count. Its cursor of 0 shows that the
  // unshown event will be asked for again.
  EXPECT_EQ(service_.requests()[service_.requests().size() - 2].url,
            "https://app.kestrin.test/api/v1/web/desktop/notifications?cursor=0");
}

TEST_F(FeedCycleTest, TheBadgeFollowsThePendingCount) {
  struct Case {
    std::string body;
    std::vector<std::int64_t> badges;
  };
  // A reply that parses but has no usable count (negative, fractional, text, missing, or 2^64 - 1,
  // which does not fit a signed 64-bit count) removes the badge. A reply that is not JSON leaves
  // it untouched.
  const Case cases[] = {
      {R"({"pending":7})", {7}},
      {R"({"pending":0})", {0}},
      {R"({"pending":-3})", {0}},
      {R"({"pending":12000})", {12000}},  // the badge itself shows at most 9999
      {R"({"pending":2.5})", {0}},
      {R"({"pending":"4"})", {0}},
      {R"({})", {0}},
      {R"({"pending":18446744073709551615})", {0}},
      {"not json", {}},
  };
  // A valid page without events lets each cycle reach the count request and posts nothing.
  service_.on(kFeed, {200, feed_json(42, 1, {})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    badges_.clear();
    service_.replace(kCount, {200, c.body});
    poll_once(deps_, service_);
    EXPECT_EQ(badges_, c.badges);
  }
}

TEST_F(FeedCycleTest, TheWatchdogActsOnlyAfterThirtySeconds) {
  EXPECT_FALSE(page_load_stuck(std::nullopt, now_));
  // The limit is strict: exactly 30 s is not yet stuck, and one nanosecond more is. Without a
  // start time no load is running, so nothing can be stuck.
  EXPECT_FALSE(page_load_stuck(now_ - std::chrono::seconds(30), now_));
  EXPECT_TRUE(page_load_stuck(now_ - std::chrono::seconds(31), now_));
  EXPECT_TRUE(page_load_stuck(now_ - std::chrono::seconds(30) - std::chrono::nanoseconds(1), now_));
}

TEST_F(FeedCycleTest, PermissionIsAskedOncePerSignedInUser) {
  struct Case {
    std::string me;
    int asked;
  };
  // The cases build on each other, since the remembered owners are not cleared between them: the
  // second expects 0 only because the first asked for 42. Both fields must have the right JSON
  // type, and user 0 is no user.
  const Case cases[] = {
      {R"({"authenticated":true,"webUserId":42})", 1},
      {R"({"authenticated":true,"webUserId":42})", 0},  // already asked
      {R"({"authenticated":true,"webUserId":43})", 1},
      {R"({"authenticated":false,"webUserId":44})", 0},
      {R"({"authenticated":"true","webUserId":45})", 0},
      {R"({"authenticated":true,"webUserId":"46"})", 0},
      {R"({"authenticated":true,"webUserId":0})", 0},
      {R"({"authenticated":true})", 0},
  };
  // The page names owner 42 even when the identity reply says 43, so the question for 43 can only
  // come from the identity reply.
  service_.on(kFeed, {200, feed_json(42, 1, {})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.me);
    service_.replace(kMe, {200, c.me});
    const int before = permission_requests_;
    poll_once(deps_, service_);
    EXPECT_EQ(permission_requests_ - before, c.asked);
  }
  // The owners are kept in a std::set, so they are written in ascending order, whatever order they
  // were asked in.
  EXPECT_EQ(saved_owners_.back(), "[42,43]");
}

}  // namespace
}  // namespace kestrin::app
