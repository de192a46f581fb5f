/*
 * Tests which events of a page `pending` selects for showing, and how the delivery state changes
 * as events are shown, the cursor moves or the owner changes. Selection depends on the size
 * limits, the url, the ids in `seen` and a cap on the number kept; each test varies one of these
 * and leaves the others harmless. `pending` is called on const states, so it records nothing: an
 * event stays pending until its id is passed to record_shown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "feed/records.h"
#include "policy/hosts.h"
#include "policy/test_hosts.h"

namespace kestrin::feed {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// An event that `pending` keeps by default, so a test needs to name only the part it varies.
Event event(std::string id, std::string url = "/app/x") {
  return Event{.id = std::move(id), .title = "Title", .body = "Body", .url = std::move(url)};
}

// "<prefix><i>", appended rather than joined with "+": GCC 12 warns wrongly (-Wrestrict, GCC
// bug 105329) about a literal joined to a temporary string in optimised builds.
template <class Number>
std::string numbered(const char* prefix, Number i) {
  return std::string(prefix).append(std::to_string(i));
}

// Keeps order and repeats, so comparing the ids also checks the sequence of the events.
std::vector<std::string> ids(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.id);
  return out;
}

// Text whose size in bytes is twice its number of characters, for telling byte limits from
// character limits.
std::string two_byte_chars(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "\xC3\xA9";  // é
  return out;
}

TEST(Pending, AppliesTheByteLimits) {
  struct Case {
    const char* name;
    Event e;
    bool kept;
  };
  // The url is always a page of the app, so only the sizes can decide whether the event is kept.
  const auto with = [](std::string id, std::string title, std::string body) {
    return Event{
        .id = std::move(id), .title = std::move(title), .body = std::move(body), .url = "/app/x"};
  };
  // The limits count bytes and include the limit itself. A body of 501 two-byte characters is only
  // 501 characters long but takes 1002 bytes, over the limit of 1000, so it is dropped. An id must
  // have at least one byte, while title and body may be empty.
  const Case cases[] = {
      {"empty id", with("", "t", "b"), false},
      {"one-byte id", with("1", "t", "b"), true},
      {"200-byte id", with(std::string(200, 'i'), "t", "b"), true},
      {"201-byte id", with(std::string(201, 'i'), "t", "b"), false},
      {"id of 100 two-byte characters", with(two_byte_chars(100), "t", "b"), true},
      {"id of 101 two-byte characters", with(two_byte_chars(101), "t", "b"), false},
      {"empty title and body", with("e", "", ""), true},
      {"400-byte title", with("e", std::string(400, 't'), "b"), true},
      {"401-byte title", with("e", std::string(401, 't'), "b"), false},
      {"title of 200 two-byte characters", with("e", two_byte_chars(200), "b"), true},
      {"title of 400 two-byte characters", with("e", two_byte_chars(400), "b"), false},
      {"1000-byte body", with("e", "t", std::string(1000, 'b')), true},
      {"1001-byte body", with("e", "t", std::string(1001, 'b')), false},
      {"body of 501 two-byte characters", with("e", "t", two_byte_chars(501)), false},
  };
  const DeliveryState state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = state.pending({c.e}, policy::test_hosts());
    if (c.kept) {
      EXPECT_THAT(kept, ElementsAre(c.e));
    } else {
      EXPECT_THAT(kept, IsEmpty());
    }
  }
}

TEST(Pending, KeepsOnlyPagesOfTheApp) {
  struct Case {
    const char* url;
    bool kept;
  };
  // The url is resolved against the app's origin, and then scheme, host, port and path must all
  // fit. Port 443 is the https default and so changes nothing, while 8443 does. "/apps" shows that
  // "/app" has to be a whole path segment. "//elsewhere.test/app/x" starts with a slash but names
  // another host.
  const Case cases[] = {
      {"/app", true},
      {"/app/", true},
      {"/app/x", true},
      {"/app/requests/7?tab=1#top", true},
      {"app/x", true},  // relative to the app origin's root
      {"https://app.kestrin.test/app", true},
      {"https://app.kestrin.test/app/x", true},
      {"https://APP.kestrin.test:443/app/x", true},
      {"/apps", false},
      {"/application", false},
      {"/", false},
      {"", false},
      {"/ap", false},
      {"/docs/app", false},
      {"https://app.kestrin.test/", false},
      {"https://app.kestrin.test/apps/x", false},
      {"http://app.kestrin.test/app/x", false},
      {"https://app.kestrin.test:8443/app/x", false},
      {"https://user@app.kestrin.test/app/x", false},
      {"https://book.kestrin.test/app/", false},
      {"https://api.kestrin.test/app/x", false},
      {"https://kestrin.test/app/x", false},
      {"https://elsewhere.test/app/x", false},
      {"//elsewhere.test/app/x", false},
      {"mailto:someone@kestrin.test", false},
      {"https://[::1", false},
  };
  const DeliveryState state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(state.pending({event("e", c.url)}, policy::test_hosts()).size(), c.kept ? 1u : 0u);
  }
}

TEST(Pending, ReturnsCopiesInPageOrder) {
  const std::vector<Event> page = {
      {.id = "b", .title = "Second", .body = "", .url = "https://app.kestrin.test/app/2"},
      {.id = "x", .title = "Skipped", .body = "", .url = "/elsewhere"},
      {.id = "a", .title = "First", .body = "Text", .url = "/app/1"},
  };
  const DeliveryState state;
  // Ids "b" and "a" come back in page order, not sorted, and the relative url "/app/1" is returned
  // as it was given, not in its resolved form.
  EXPECT_THAT(state.pending(page, policy::test_hosts()), ElementsAre(page[0], page[2]));
}

TEST(Pending, StopsAfterAHundredKeptEvents) {
  std::vector<Event> page;
  // Each ten events are preceded by one ineligible event. If those counted, the hundredth entry
  // would be "bad90" and the result would end at "e89" instead of "e99".
  for (int i = 0; i < 150; ++i) {
    // Ineligible events in between do not count towards the hundred.
    if (i % 10 == 0) page.push_back(event(numbered("bad", i), "/"));
    page.push_back(event(numbered("e", i)));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) expected.push_back(numbered("e", i));

  const DeliveryState state;
  EXPECT_EQ(ids(state.pending(page, policy::test_hosts())), expected);
}

TEST(Pending, LeavesOutEventsAlreadyShown) {
  DeliveryState state{.owner = 1, .cursor = 0, .seen = {"e1", "e3"}};
  const std::vector<Event> page = {event("e1"), event("E1"), event("e2"), event("e3"), event("e2")};
  // Ids compare exactly; two events of one page with the same id are both kept.
  EXPECT_EQ(ids(state.pending(page, policy::test_hosts())),
            (std::vector<std::string>{"E1", "e2", "e2"}));
}

TEST(DeliveryStateChanges, NewOwnerStartsOver) {
  DeliveryState state{.owner = 1, .cursor = 40, .seen = {"e1"}};
  const std::vector<Event> page = {event("e1")};
  // Makes sure that the event is hidden for the old owner, so its return at the end is due to the
  // change.
  ASSERT_THAT(state.pending(page, policy::test_hosts()), IsEmpty());

  // Naming the current owner again is not a change: it returns false and keeps both the cursor and
  // the ids.
  EXPECT_FALSE(state.change_owner(1));
  EXPECT_EQ(state, (DeliveryState{.owner = 1, .cursor = 40, .seen = {"e1"}}));

  // Cursor and ids are reset together, since both describe what the previous owner's feed had
  // delivered. The new owner is then shown "e1" even though the old one has already seen it.
  EXPECT_TRUE(state.change_owner(2));
  EXPECT_EQ(state, (DeliveryState{.owner = 2, .cursor = 0, .seen = {}}));
  EXPECT_EQ(ids(state.pending(page, policy::test_hosts())), std::vector<std::string>{"e1"});
}

TEST(DeliveryStateChanges, RecordingNeverGrowsPastTheLimit) {
  DeliveryState state;
  // Stops one id short of the limit, so the next two calls can test the boundary exactly.
  for (std::size_t i = 0; i + 1 < DeliveryState::kSeenLimit; ++i) {
    state.record_shown(numbered("e", i));
  }
  // A repeated id adds nothing to the set, so the size stays one below the limit.
  state.record_shown("e0");  // already there
  ASSERT_EQ(state.seen.size(), DeliveryState::kSeenLimit - 1);
  // Reaching the limit does not empty the set; that happens on the next call, which finds it
  // already full.
  state.record_shown("last");
  ASSERT_EQ(state.seen.size(), DeliveryState::kSeenLimit);

  // Full: emptied first, even when the id is already there.
  state.record_shown("e5");
  // The new id is added after the emptying, so it is the one that remains. All the others are
  // forgotten, and `pending` would return them again if a page still listed them.
  EXPECT_THAT(state.seen, UnorderedElementsAre("e5"));

  // A loaded state may hold more than the limit; recording still empties it.
  DeliveryState loaded;
  // Inserting directly goes around record_shown. With 2500 ids the size is already past the limit,
  // so a check for exactly the limit would never empty the set.
  for (std::size_t i = 0; i < 2500; ++i) loaded.seen.insert(std::to_string(i));
  loaded.record_shown("new");
  EXPECT_THAT(loaded.seen, UnorderedElementsAre("new"));
}

TEST(DeliveryStateChanges, AdvanceAndRewindMoveOnlyTheCursor) {
  DeliveryState state{.owner = 3, .cursor = 0, .seen = {"e1"}};
  state.advance(77);
  EXPECT_EQ(state, (DeliveryState{.owner = 3, .cursor = 77, .seen = {"e1"}}));
  // Going back to cursor 0 keeps `seen`, so events that are read again but were already shown stay
  // hidden.
  state.rewind();
  EXPECT_EQ(state, (DeliveryState{.owner = 3, .cursor = 0, .seen = {"e1"}}));
}

}  // namespace
}  // namespace kestrin::feed
