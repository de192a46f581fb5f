// The service's requests and how their replies are read, with a scripted client.
#include "service/feed_service.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "http/testing/fake_client.h"
#include "policy/test_hosts.h"

namespace kestrin::service {
namespace {

using http::testing::FakeClient;
using http::testing::Reply;

// Queues a reply, in the order of the requests.
void answer(FakeClient& client, long status, std::string body, bool too_large = false) {
  // The status and body are what the code under test reads, so a table row can state both
  // directly.
  Reply reply(status, std::move(body));
  // The flag is set on its own, so a reply past the client's limit can be posed without building a
  // body of 8 MiB.
  reply.body_too_large = too_large;
  client.then(std::move(reply));
}

// Both values reappear verbatim in the expected header lines below, so changing one here means
// changing those lines too.
const Session kSession{.user_agent = "Agent/1", .cookie = "kn_web=s1"};

// Flattens the headers to text in the order they were added, so one vector comparison covers
// names, values, order and the sensitive mark. The cookie of kSession becomes "Cookie: kn_web=s1
// (sensitive)"; without the mark on the header the line would lack its ending and the test would
// fail.
std::vector<std::string> header_lines(const http::Request& request) {
  std::vector<std::string> lines;
  for (const http::Header& h : request.headers) {
    lines.push_back(h.name + ": " + h.value + (h.sensitive ? " (sensitive)" : ""));
  }
  return lines;
}

TEST(FeedService, RequestsCarryTheSessionInTheirOrder) {
  // The three replies are queued before the first call, so the calls below must keep the same
  // order: identity, feed, count.
  FakeClient client;
  answer(client, 200, R"({"authenticated":true,"webUserId":42})");
  answer(client, 200, R"({"ownerId":42,"cursor":8,"events":[]})");
  answer(client, 200, R"({"pending":3})");
  EXPECT_EQ(request_identity(client, policy::test_hosts(), kSession),
            (Identity{.authenticated = true, .web_user_id = 42}));
  // The cursor sent is 7 and the one in the reply is 8, so a feed that echoed the request's cursor
  // would be noticed. std::get throws when the variant holds another alternative, which fails the
  // test.
  EXPECT_EQ(std::get<feed::Feed>(request_feed(client, policy::test_hosts(), kSession, 42, 7)),
            (feed::Feed{.owner_id = 42, .cursor = 8, .events = {}}));
  EXPECT_EQ(request_count(client, policy::test_hosts(), kSession), std::int64_t{3});

  // An ASSERT, because the lines below index the requests 0 to 2 and must not run on a shorter
  // list.
  ASSERT_EQ(client.requests().size(), 3u);
  const std::vector<std::string> session_lines{"User-Agent: Agent/1",
                                               "Cookie: kn_web=s1 (sensitive)"};
  EXPECT_EQ(client.requests()[0].url, "https://app.kestrin.test/api/v1/web/me");
  EXPECT_EQ(header_lines(client.requests()[0]), session_lines);
  EXPECT_EQ(client.requests()[1].url,
            "https://app.kestrin.test/api/v1/web/desktop/notifications?cursor=7");
  // The feed request alone has the expected-user header, and it stands between the user agent and
  // the cookie. The comparison depends on that order.
  EXPECT_EQ(header_lines(client.requests()[1]),
            (std::vector<std::string>{"User-Agent: Agent/1", "X-Kestrin-Expected-Web-User-Id: 42",
                                      "Cookie: kn_web=s1 (sensitive)"}));
  EXPECT_EQ(client.requests()[2].url, "https://app.kestrin.test/api/v1/web/requests/count");
  EXPECT_EQ(header_lines(client.requests()[2]), session_lines);
  for (const http::Request& request : client.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_FALSE(request.body);
  }
}

TEST(FeedService, IdentityReplies) {
  // Failure's equality compares kind, error and status together, so the fields not named here must
  // keep their defaults in the result: a status failure has to leave `error` at kTransport.
  const Failure transport{.kind = Failure::Kind::kTransport, .error = http::Error::kTimeout};
  const Failure status500{.kind = Failure::Kind::kStatus, .status = 500};
  const Failure status302{.kind = Failure::Kind::kStatus, .status = 302};
  const Failure body{.kind = Failure::Kind::kBody};
  struct Case {
    long status;  // 0: no reply (a time-out)
    std::string body;
    Result<Identity, Failure> expected;
  };
  // The status is judged first, so a 500 with a perfect identity in its body is still a status
  // failure. With a 2xx, an object gives an identity and its members are read separately:
  // "authenticated" as the text "true" reads as false while user 42 is kept. An array or an empty
  // body is a body failure. A repeated "authenticated" gives the empty identity, not a failure.
  const Case cases[] = {
      {200, R"({"authenticated":true,"webUserId":42})", Identity{true, 42}},
      {204, R"({"authenticated":false,"webUserId":42})", Identity{false, 42}},
      {200, R"({"authenticated":"true","webUserId":42})", Identity{false, 42}},
      {200, R"({"authenticated":true,"webUserId":"42"})", Identity{true, std::nullopt}},
      {200, R"({"authenticated":true,"webUserId":-1})", Identity{true, std::nullopt}},
      {200, R"({"authenticated":true})", Identity{true, std::nullopt}},
      {200, R"({})", Identity{}},
      {200, R"([true])", Err{body}},
      {200, R"({"authenticated":true,"authenticated":true})", Identity{}},
      {200, "", Err{body}},
      {500, R"({"authenticated":true,"webUserId":42})", Err{status500}},
      {302, "", Err{status302}},
      {0, "", Err{transport}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    FakeClient client;
    // Zero is the table's own mark for a request without a reply; that failure is scripted for the
    // path instead of being queued by answer().
    if (c.status == 0) {
      client.on("/api/v1/web/me", Reply::failing(http::Error::kTimeout));
    } else {
      answer(client, c.status, c.body);
    }
    EXPECT_EQ(request_identity(client, policy::test_hosts(), kSession), c.expected);
  }
}

TEST(FeedService, FeedReplies) {
  // Writes n events with the ids e0, e1 and so on, with a comma before each but the first, so that
  // n = 2 gives a valid array body with one comma.
  const auto events = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      out += (i ? "," : "") + std::string(R"({"id":"e)") + std::to_string(i) +
             R"(","title":"T","body":"B","url":"/app/x"})";
    }
    return out;
  };
  // The cursor in the page is fixed at 5 while the request below sends 3, so the check of 5 shows
  // that it was read from the reply.
  const auto page = [&](std::uint64_t owner, std::size_t n) {
    return R"({"ownerId":)" + std::to_string(owner) + R"(,"cursor":5,"events":[)" + events(n) +
           "]}";
  };
  // The verdicts of this test. Failure::Kind is a scoped enum, so its kStatus and kTransport have
  // to be qualified and do not clash with these.
  enum Kind { kPage, kSignedOut, kRewind, kUnreadable, kStatus, kTransport };
  struct Case {
    const char* name;
    long status;  // 0: no reply
    std::string body;
    Kind kind;
    bool too_large = false;  // the body went past the client's limit
  };
  // The rows with 1100 and 1101 events sit on both sides of kMaxFeedEvents. The two oversized rows
  // show that the status decides before the size: with 200 the page is unreadable, with 503 the
  // answer stays a status failure. The statuses 401, 403 and 409 have meanings of their own, while
  // 302, 404 and 503 are plain status failures.
  const Case cases[] = {
      {"a page", 200, page(42, 2), kPage},
      {"1100 events", 200, page(42, 1100), kPage},
      {"1101 events", 200, page(42, 1101), kUnreadable},
      {"owner 0", 200, page(0, 1), kUnreadable},
      {"malformed", 200, "{", kUnreadable},
      {"longer than the limit", 200, "", kUnreadable, true},
      {"an error longer than the limit", 503, "", kStatus, true},
      {"a 2xx other than 200", 203, page(42, 1), kPage},
      {"401", 401, "", kSignedOut},
      {"403", 403, "", kSignedOut},
      {"409", 409, "", kRewind},
      {"302 is not followed", 302, "", kStatus},
      {"404", 404, "", kStatus},
      {"503", 503, "", kStatus},
      {"no reply", 0, "", kTransport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClient client;
    if (c.status == 0) {
      client.on("/api/v1/web/desktop/notifications", Reply::failing(http::Error::kConnect));
    } else {
      answer(client, c.status, c.body, c.too_large);
    }
    const FeedReply reply = request_feed(client, policy::test_hosts(), kSession, 42, 3);
    switch (c.kind) {
      case kPage:
        // An ASSERT leaves the whole test at the first wrong alternative, so the std::get below is
        // reached only with a page.
        ASSERT_TRUE(std::holds_alternative<feed::Feed>(reply));
        EXPECT_EQ(std::get<feed::Feed>(reply).cursor, 5u);
        break;
      case kSignedOut:
        EXPECT_TRUE(std::holds_alternative<SignedOut>(reply));
        break;
      case kRewind:
        EXPECT_TRUE(std::holds_alternative<Rewind>(reply));
        break;
      case kUnreadable:
        EXPECT_TRUE(std::holds_alternative<Unreadable>(reply));
        break;
      case kStatus:
        // Compares the complete Failure, so the reply's own status must come through, 404 as 404
        // and 503 as 503.
        EXPECT_EQ(std::get<Failure>(reply),
                  (Failure{.kind = Failure::Kind::kStatus, .status = c.status}));
        break;
      case kTransport:
        EXPECT_EQ(std::get<Failure>(reply),
                  (Failure{.kind = Failure::Kind::kTransport, .error = http::Error::kConnect}));
        break;
    }
  }
}

TEST(FeedService, CountReplies) {
  struct Case {
    long status;
    std::string body;
    std::optional<std::int64_t> count;  // nothing: a failure
  };
  // 9223372036854775807 is the largest signed 64-bit value and is kept; one more reads as 0
  // instead of wrapping. Negative, fractional and text values read as 0 as well. An array is a
  // count of 0 here, whereas request_identity treats one as a body failure: for the count it is
  // enough that the reply is JSON.
  const Case cases[] = {
      {200, R"({"pending":7})", 7},
      {200, R"({"pending":0})", 0},
      {200, R"({"pending":12000})", 12000},
      {200, R"({"pending":9223372036854775807})", 9223372036854775807},
      {200, R"({"pending":9223372036854775808})", 0},
      {200, R"({"pending":-3})", 0},
      {200, R"({"pending":2.5})", 0},
      {200, R"({"pending":"4"})", 0},
      {200, R"({})", 0},
      {200, R"([7])", 0},
      {200, "not json", std::nullopt},
      {500, R"({"pending":7})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeClient client;
    answer(client, c.status, c.body);
    const Result<std::int64_t, Failure> count =
        request_count(client, policy::test_hosts(), kSession);
    // For a failure row the test asks just that there is no count; the kind of failure is not
    // compared.
    if (c.count) {
      EXPECT_EQ(count, *c.count);
    } else {
      EXPECT_FALSE(count);
    }
  }
}

// Which failures end the feed's back-off when the network comes back: only those of a lost
// network, never an answer of the service.
TEST(FeedService, WhichFailureIsALostNetwork) {
  using K = Failure::Kind;
  using E = http::Error;
  struct Case {
    Failure failure;
    bool network_available;
    bool lost;
  };
  // With the network up, kResolve and kNoRoute are the transport errors that count as a lost
  // network; with it down, the refused, timed-out and TLS rows count too. In the kStatus and kBody
  // rows `error` merely holds its default kTransport, so lost_network has to go by `kind` first: a
  // 503 is an answer of the service even when the desktop reports no network.
  const Case cases[] = {
      {{K::kTransport, E::kResolve, 0}, true, true},
      {{K::kTransport, E::kNoRoute, 0}, true, true},
      {{K::kTransport, E::kConnect, 0}, true, false},
      {{K::kTransport, E::kTimeout, 0}, true, false},
      {{K::kTransport, E::kTls, 0}, true, false},
      {{K::kTransport, E::kTransport, 0}, true, false},
      {{K::kTransport, E::kTooLarge, 0}, true, false},
      {{K::kTransport, E::kConnect, 0}, false, true},
      {{K::kTransport, E::kTimeout, 0}, false, true},
      {{K::kTransport, E::kTls, 0}, false, true},
      {{K::kStatus, E::kTransport, 503}, true, false},
      {{K::kStatus, E::kTransport, 503}, false, false},
      {{K::kStatus, E::kTransport, 404}, false, false},
      {{K::kStatus, E::kTransport, 302}, true, false},
      {{K::kBody, E::kTransport, 0}, false, false},
  };
  for (const Case& c : cases) {
    // Error, status and network state together identify the row, since the cases have no names.
    SCOPED_TRACE(std::string(http::to_string(c.failure.error)) + " status " +
                 std::to_string(c.failure.status) + " network " +
                 (c.network_available ? "up" : "down"));
    EXPECT_EQ(lost_network(c.failure, c.network_available), c.lost);
  }
}

TEST(FeedService, ClientOptions) {
  EXPECT_EQ(feed_client_options().timeout, std::chrono::seconds(15));
  // 8 << 20 is 8,388,608 bytes, written out here so that a change to kMaxFeedReplyBytes does not
  // pass unnoticed.
  EXPECT_EQ(feed_client_options().max_body_bytes, std::size_t{8} << 20);
  // With no redirects followed, a 302 reaches the reading code as a status, as the tables above
  // expect.
  EXPECT_EQ(feed_client_options().max_redirects, 0);
  // FeedReplies scripts an oversized body as a reply that still has its status; this option asks
  // the client for such an answer.
  EXPECT_TRUE(feed_client_options().answer_oversized);
  EXPECT_EQ(click_client_options().timeout, std::chrono::seconds(10));
  EXPECT_EQ(click_client_options().max_redirects, 0);
}

}  // namespace
}  // namespace kestrin::service
