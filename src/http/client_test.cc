/*
 * Runs a real client from make_client() against the local TLS test service and checks what goes
 * out, what comes back and how failures are reported. The fixture turns the service's CA file,
 * ports and name into ClientOptions, so a test starts from options that work and changes just what
 * it is about. Requests sent to the service's /echo come back as JSON, which read_echo() turns
 * into an Echo, so assertions can compare the fields the service saw. Table-driven tests either
 * share one client, which also shows that nothing leaks from one request into the next, or build a
 * client per case when the options differ.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/strict_json.h"
#include "http/test_service.h"
#include "http/testing/fixed_proxies.h"

namespace kestrin::http {

// Lets gtest print an Error by name in a failed EXPECT_EQ. gtest finds it by argument-dependent
// lookup, so it has to sit in the enum's own namespace and outside the unnamed one below.
void PrintTo(Error error, std::ostream* os) { *os << to_string(error); }

namespace {

using std::chrono_literals::operator""s;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What the service's /echo saw of a request.
struct Echo {
  std::string method;
  // The request target with its query, such as "/echo?x=1".
  std::string path;
  // Kept as ordered pairs and not as a map, because the tests compare order, spelling and repeats.
  Headers headers;
  std::string body;
  std::uint64_t connection = 0;  // the client's port: equal for requests on one connection
};

// Reports a malformed answer through EXPECT, which does not end the test: the caller then gets an
// Echo with defaults in the fields that could not be read, and its own comparisons go on from
// there.
Echo read_echo(const Response& response) {
  Echo echo;
  auto doc = json::parse(response.body);
  EXPECT_TRUE(doc) << response.body;
  if (!doc) return echo;
  json::Record r(*doc);
  r.text("method", echo.method);
  r.text("path", echo.path);
  r.text("body", echo.body);
  r.u64("connection", echo.connection);
  if (const json::Value* headers = r.array("headers")) {
    for (const json::Value& pair : headers->items()) {
      EXPECT_EQ(pair.items().size(), 2u);
      // EXPECT_EQ above does not return on failure, so the size is tested again before the two
      // elements are indexed.
      if (pair.items().size() == 2) {
        echo.headers.emplace_back(pair.items()[0].text(), pair.items()[1].text());
      }
    }
  }
  // Checked once after the reads: the record gathers the errors of the field reads above, so a
  // missing or mistyped field shows up here.
  EXPECT_FALSE(r.error()) << response.body;
  return echo;
}

// Static helpers over the running service. They read service() at the time of the call, since its
// ports and CA file are known only at run time.
class ClientTest : public testing::ServiceTest {
 protected:
  static std::string app(std::string_view path) { return service().app(path); }
  static std::string host_header() {
    return "app.kestrin.test:" + std::to_string(service().https_port);
  }

  // Trusts the test CA, finds app.kestrin.test on 127.0.0.1 and goes direct.
  static ClientOptions trusting() {
    ClientOptions options;
    // Long enough for a local answer, and a bound on a test that hangs. Cases about the time-out
    // replace it with 500 ms or zero.
    options.timeout = 10s;
    options.ca_file = service().ca_file;
    // The entry holds for one host and port pair. A case that uses another port or name has to put
    // its own entry here.
    options.resolve = {testing::TestService::resolve_entry(service().https_port)};
    // Left null, this would mean the desktop's resolver, and the results would depend on the proxy
    // settings of the machine running the tests.
    options.proxies = std::make_shared<testing::FixedProxies>();
    return options;
  }
  // Each call makes a new client with connections of its own, so a test about reuse has to keep
  // the pointer. The default argument is evaluated anew at each call.
  static std::unique_ptr<Client> client(const ClientOptions& options = trusting()) {
    auto made = make_client(options);
    EXPECT_TRUE(made);
    return made ? std::move(*made) : nullptr;
  }
  static Request get(std::string_view path) {
    Request r;
    r.url = app(path);
    return r;
  }
};

TEST_F(ClientTest, SendsExactlyTheGivenHeadersAndBody) {
  const std::vector<Header> given = {
      {"X-First", "1"},
      {"Content-Type", "application/json"},
      {"Authorization", "Bearer abc", true},
      {"Cookie", ""},  // an empty field is still sent
      {"x-last", "a  b"},
  };
  // The length is given because the text holds a NUL: 9 bytes of JSON, the NUL and 4 bytes of
  // "tail" make 14. Without it the string would end at the NUL and the test would not show that a
  // body is sent by length.
  const std::string body("{\"a\":\"b\"}\0tail", 14);
  struct Case {
    std::string method;
    std::optional<std::string> body;
    // Besides Host first and the given headers in order: what the protocol adds at the end.
    Headers tail;
  };
  const Case cases[] = {
      {"GET", std::nullopt, {}},
      {"POST", body, {{"Content-Length", "14"}}},
      {"POST", std::nullopt, {{"Content-Length", "0"}}},
      {"DELETE", std::nullopt, {}},
      {"DELETE", body, {{"Content-Length", "14"}}},
  };
  // One client serves all five cases, so a method or body left over from the previous request
  // would show. For example, the POST body surviving into the DELETE without one would add a
  // Content-Length that the expected list lacks.
  auto c = client();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method + (k.body ? " with a body" : ""));
    Request request;
    request.method = k.method;
    request.url = app("/echo?x=1");
    request.headers = given;
    request.body = k.body;
    auto result = c->send(request);
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(result->status, 200);
    const Echo echo = read_echo(*result);
    EXPECT_EQ(echo.method, k.method);
    EXPECT_EQ(echo.path, "/echo?x=1");
    EXPECT_EQ(echo.body, k.body.value_or(""));
    // No User-Agent, Accept, Accept-Encoding, Expect, Connection or form Content-Type of the
    // client's own: exactly Host, the given fields, and the body's length.
    Headers expected = {{"Host", host_header()}};
    for (const Header& h : given) expected.emplace_back(h.name, h.value);
    expected.insert(expected.end(), k.tail.begin(), k.tail.end());
    // Compares the whole list, so an extra, missing, reordered or respelled field fails. For the
    // POST with a body that is Host, the five given fields and Content-Length: seven in all.
    EXPECT_EQ(echo.headers, expected);
  }
}

TEST_F(ClientTest, RefusesInvalidRequestsWithoutSendingThem) {
  struct Case {
    // Gets a valid GET of /echo and spoils one thing in it, so the refusal can only come from that
    // change.
    std::string_view what;
    std::function<void(Request&)> change;
  };
  const Case cases[] = {
      {"method PUT", [](Request& r) { r.method = "PUT"; }},
      {"method in lower case", [](Request& r) { r.method = "get"; }},
      {"no method", [](Request& r) { r.method = ""; }},
      {"plain http", [](Request& r) { r.url = "http://127.0.0.1:1/ok"; }},
      {"ftp", [](Request& r) { r.url = "ftp://app.kestrin.test/"; }},
      {"no scheme", [](Request& r) { r.url = "app.kestrin.test/ok"; }},
      {"empty address", [](Request& r) { r.url = ""; }},
      {"no host", [](Request& r) { r.url = "https://"; }},
      {"NUL in the address", [](Request& r) { r.url += std::string("\0/x", 3); }},
      {"CR in a value",
       [](Request& r) {
         r.headers = {{"X-A", "1\r"}};
       }},
      {"LF in a value",
       [](Request& r) {
         // Sent as it stands, this value would end its line and start a second header, X-B.
         r.headers = {{"X-A", "1\nX-B: 2"}};
       }},
      {"NUL in a value",
       [](Request& r) {
         r.headers = {{"X-A", std::string("1\0", 2)}};
       }},
      {"CR LF in a name",
       [](Request& r) {
         r.headers = {{"X-A\r\nX-B", "1"}};
       }},
      {"NUL in a name",
       [](Request& r) {
         r.headers = {{std::string("X\0A", 3), "1"}};
       }},
      {"colon in a name",
       [](Request& r) {
         // The same through the name: it would put two header lines on the wire, X-A and X-B.
         r.headers = {{"X-A: 1\r\nX-B", "2"}};
       }},
      {"space in a name",
       [](Request& r) {
         r.headers = {{"X A", "1"}};
       }},
      {"empty name",
       [](Request& r) {
         r.headers = {{"", "1"}};
       }},
      {"a bad header after good ones",
       [](Request& r) {
         // The bad value comes last, so a check that stopped at the first good header would miss
         // it.
         r.headers = {{"X-A", "1"}, {"Authorization", "Bearer a\nb", true}};
       }},
  };
  auto c = client();
  for (const Case& k : cases) {
    Request request = get("/echo");
    k.change(request);
    auto result = c->send(request);
    ASSERT_FALSE(result) << k.what;
    EXPECT_EQ(result.error(), Error::kInvalidRequest) << k.what;
  }
  // The client is still fine afterwards.
  auto ok = c->send(get("/ok"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "ok\n");
}

TEST_F(ClientTest, ReportsEachFailureAsItsOwnError) {
  using std::chrono::milliseconds;
  const int refused_port = testing::closed_port();
  // Port 0 stands for no port obtained; going on with it would test something other than a refused
  // connection.
  ASSERT_NE(refused_port, 0);
  const auto at_port = [](int port, std::string_view path) {
    return "https://app.kestrin.test:" + std::to_string(port) + std::string(path);
  };
  struct Case {
    std::string_view what;
    std::string url;
    // Adjusts the options from trusting() for this case; null leaves them as they are. The 20 MB
    // case does so because 20,000,000 bytes are well past the default limit of 512 * 1024 =
    // 524,288.
    std::function<void(ClientOptions&)> change;
    Error expected;
  };
  const Case cases[] = {
      {"nothing listens", at_port(refused_port, "/"),
       [&](ClientOptions& o) { o.resolve = {testing::TestService::resolve_entry(refused_port)}; },
       Error::kConnect},
      {"a name that never resolves", "https://kestrin.invalid/", nullptr, Error::kResolve},
      {"a CA the client does not trust", app("/ok"), [](ClientOptions& o) { o.ca_file.clear(); },
       Error::kTls},
      {"a certificate for another name",
       "https://other.kestrin.test:" + std::to_string(service().https_port) + "/ok",
       [](ClientOptions& o) {
         // Sends the other name to the same address and port with the CA still trusted, so the
         // connection succeeds and the certificate's name is what is left to fail.
         o.resolve = {"other.kestrin.test:" + std::to_string(service().https_port) + ":127.0.0.1"};
       },
       Error::kTls},
      {"a server that never starts TLS", at_port(service().silent_port, "/ok"),
       [](ClientOptions& o) {
         // The connection is accepted but the handshake gets no reply, so only the total time-out
         // can end the request. This shows that it covers the handshake too.
         o.timeout = milliseconds(500);
         o.resolve = {testing::TestService::resolve_entry(service().silent_port)};
       },
       Error::kTimeout},
      {"an answer that never comes", app("/hang"),
       [](ClientOptions& o) { o.timeout = milliseconds(500); }, Error::kTimeout},
      {"a body slower than the time-out", app("/trickle"),
       [](ClientOptions& o) { o.timeout = milliseconds(500); }, Error::kTimeout},
      {"no time at all", app("/ok"), [](ClientOptions& o) { o.timeout = milliseconds(0); },
       Error::kTimeout},
      {"a body one byte too long", app("/big/1025"),
       [](ClientOptions& o) { o.max_body_bytes = 1024; }, Error::kTooLarge},
      {"an unannounced body one byte too long", app("/unannounced/1025"),
       [](ClientOptions& o) { o.max_body_bytes = 1024; }, Error::kTooLarge},
      {"a body of 20 MB", app("/big/20000000"), nullptr, Error::kTooLarge},
      // Refused as announced, not after waiting for bytes that may never come.
      {"a body announced too long, then held back", app("/announced-held"),
       [](ClientOptions& o) {
         o.max_body_bytes = 1024;
         // Far longer than the refusal should take. A client that waited for the withheld bytes
         // would end after a minute with kTimeout, not kTooLarge.
         o.timeout = std::chrono::seconds(60);
       },
       Error::kTooLarge},
      {"a redirect to plain http", app("/moved-http"),
       [](ClientOptions& o) { o.max_redirects = 10; }, Error::kRedirect},
      {"more redirects than allowed", app("/chain/3"),
       [](ClientOptions& o) { o.max_redirects = 2; }, Error::kRedirect},
      {"a redirect loop", app("/loop"), [](ClientOptions& o) { o.max_redirects = 10; },
       Error::kRedirect},
  };
  for (const Case& k : cases) {
    // Options and client are made afresh for each case, so one case's time-out or limit does not
    // reach the next.
    ClientOptions options = trusting();
    if (k.change) k.change(options);
    auto c = client(options);
    ASSERT_TRUE(c);
    Request request;
    request.url = k.url;
    auto result = c->send(request);
    // The message is evaluated only when the assertion fails, which is when the result holds a
    // response, so reading its status there is valid.
    ASSERT_FALSE(result) << k.what << ": status " << result->status;
    EXPECT_EQ(result.error(), k.expected) << k.what;
  }
}

TEST_F(ClientTest, GivesEveryStatusAsAnAnswer) {
  struct Case {
    std::string_view path;
    int max_redirects;
    long status;
    std::string_view body;
  };
  // The number in a /chain path is the count of redirects before the final answer: /chain/2 needs
  // a limit of 2 to reach "end", while the error test above sends /chain/3 with the same limit and
  // gets kRedirect.
  const Case cases[] = {
      {"/ok", 0, 200, "ok\n"},
      {"/no-content", 0, 204, ""},
      {"/missing", 0, 404, "missing\n"},
      {"/unavailable", 0, 503, "down\n"},
      // Without following, a redirect is the final answer, body and all.
      {"/moved-ok", 0, 301, ""},
      {"/chain/1", 0, 307, ""},
      {"/moved-http", 0, 301, ""},
      // Following: only the final answer's body, not those of the redirects.
      {"/moved-ok", 1, 200, "ok\n"},
      {"/moved-relative", 1, 200, "ok\n"},
      {"/moved-missing", 1, 404, "missing\n"},
      {"/chain/2", 2, 200, "end\n"},
      {"/chain/10", 10, 200, "end\n"},
      // A redirect without a Location is an answer.
      {"/moved-no-location", 10, 301, "nowhere\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.path) + " following " + std::to_string(k.max_redirects));
    ClientOptions options = trusting();
    options.max_redirects = k.max_redirects;
    auto result = client(options)->send(get(k.path));
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(result->status, k.status);
    EXPECT_EQ(result->success(), k.status >= 200 && k.status <= 299);
    // Picks the redirects that were not followed. Their `body` column is left empty and not
    // compared; the size of the body is checked instead. Integer division makes 301 and 307 both
    // 3.
    if (k.status / 100 == 3 && k.max_redirects == 0 && k.path != "/moved-no-location") {
      EXPECT_EQ(result->header_values("Location").size(), 1u);
      EXPECT_EQ(result->body.size(), 6000u);  // the redirect's own body
    } else {
      EXPECT_EQ(result->body, k.body);
    }
  }
}

TEST_F(ClientTest, KeepsTheFinalAnswersHeadersInOrder) {
  ClientOptions options = trusting();
  options.max_redirects = 1;
  auto c = client(options);
  for (const std::string_view path : {"/cookies", "/cookies-after-redirect"}) {
    SCOPED_TRACE(path);
    auto result = c->send(get(path));
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(result->status, 200);
    // The redirect's own Set-Cookie is not among them; names are matched in any case.
    const std::vector<std::string> expected = {"a=1; Path=/", "kn_web=v2; Path=/; Secure; HttpOnly",
                                               "lower=3"};
    EXPECT_EQ(result->header_values("Set-Cookie"), expected);
    EXPECT_EQ(result->header_values("SET-COOKIE"), expected);
    EXPECT_TRUE(result->header_values("Location").empty());
    // A longer name that starts the same must not match, so header_values() has to compare whole
    // names.
    EXPECT_TRUE(result->header_values("Set-Cookie2").empty());
    Headers named;
    for (const auto& [name, value] : result->headers) {
      // Keeps only the fields under test, so that others the service adds do not matter. The
      // comparison here is exact in case, which shows that "set-cookie" is stored as it was sent.
      if (name == "Set-Cookie" || name == "set-cookie" || name == "X-Between") {
        named.emplace_back(name, value);
      }
    }
    const Headers in_order = {{"Set-Cookie", "a=1; Path=/"},
                              {"X-Between", "1"},
                              {"Set-Cookie", "kn_web=v2; Path=/; Secure; HttpOnly"},
                              {"set-cookie", "lower=3"}};
    EXPECT_EQ(named, in_order);
  }
}

// The target answers with what it received, so a client that turned the redirected POST into a
// GET, or dropped its body, would show in the echo.
TEST_F(ClientTest, FollowsRedirectsWithTheSameRequest) {
  ClientOptions options = trusting();
  options.max_redirects = 1;
  Request request;
  request.method = "POST";
  request.url = app("/to-echo");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = "{}";
  auto result = client(options)->send(request);
  ASSERT_TRUE(result) << to_string(result.error());
  const Echo echo = read_echo(*result);
  EXPECT_EQ(echo.method, "POST");  // 307 keeps the method and the body
  EXPECT_EQ(echo.path, "/echo");
  EXPECT_EQ(echo.body, "{}");
}

TEST_F(ClientTest, BodyLimitIsInclusive) {
  ClientOptions options = trusting();
  options.max_body_bytes = 1024;
  auto c = client(options);
  // Covers both ways the limit can be applied: by the announced length, and by counting bytes when
  // no length is announced. The test of failures above has the other side of the edge, 1025 bytes.
  for (const std::string_view path : {"/big/1024", "/unannounced/1024", "/big/0"}) {
    auto result = c->send(get(path));
    ASSERT_TRUE(result) << path << ": " << to_string(result.error());
    EXPECT_EQ(result->body.size(), path.ends_with("/0") ? 0u : 1024u) << path;
  }
}

// A client that must know the status of an answer past its limit gets it, without the body.
TEST_F(ClientTest, AnAnswerPastTheLimitCanStillBeAnAnswer) {
  ClientOptions options = trusting();
  options.max_body_bytes = 1024;
  options.answer_oversized = true;
  auto c = client(options);
  // In the last path the rest of the body is held back, so the answer has to be given on the
  // announced length; waiting for more would run into the 10 s time-out.
  for (const std::string_view path : {"/big/1025", "/unannounced/1025", "/announced-held"}) {
    auto result = c->send(get(path));
    ASSERT_TRUE(result) << path << ": " << to_string(result.error());
    EXPECT_EQ(result->status, 200) << path;
    EXPECT_TRUE(result->body_too_large) << path;
    EXPECT_TRUE(result->body.empty()) << path;
  }
  auto within = c->send(get("/big/1024"));
  ASSERT_TRUE(within);
  // Sent on the same client right after three oversized answers, so the flag must start afresh
  // with each request.
  EXPECT_FALSE(within->body_too_large);
  EXPECT_EQ(within->body.size(), 1024u);
}

TEST_F(ClientTest, StreamsTheBodyToASink) {
  auto c = client();
  std::string received;
  Request request = get("/big/300000");
  request.body_sink = [&](std::string_view piece) {
    EXPECT_FALSE(piece.empty());
    received += piece;
    return true;
  };
  auto result = c->send(request);
  ASSERT_TRUE(result) << to_string(result.error());
  EXPECT_EQ(result->status, 200);
  EXPECT_TRUE(result->body.empty());
  // 300,000 bytes fit the default limit of 524,288. Comparing the joined pieces shows that none
  // was lost, repeated or cut.
  EXPECT_EQ(received, std::string(300000, 'b'));

  // The limit counts what went to the sink.
  ClientOptions small = trusting();
  small.max_body_bytes = 100000;
  received.clear();
  auto too_large = client(small)->send(request);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), Error::kTooLarge);
  // The sink may have had some pieces before the limit was hit, or none, but nothing beyond the
  // limit may reach it.
  EXPECT_LE(received.size(), 100000u);

  // A sink that refuses more ends the request.
  int pieces = 0;
  // Accepts the first piece (1 < 2) and refuses the second (2 < 2 is false). The count of 2
  // checked below shows that the sink is not called again after refusing. The body must be large
  // enough to arrive in more than one piece.
  request.body_sink = [&](std::string_view) { return ++pieces < 2; };
  auto refused = c->send(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::kCancelled);
  EXPECT_EQ(pieces, 2);

  // And the client goes on serving requests.
  auto ok = c->send(get("/ok"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "ok\n");
}

TEST_F(ClientTest, ReusesItsConnectionAndKeepsNoCookies) {
  auto c = client();
  auto first = c->send(get("/echo"));
  // A Set-Cookie answer in between: nothing of it is sent back.
  auto cookies = c->send(get("/cookies"));
  auto second = c->send(get("/echo"));
  ASSERT_TRUE(first && cookies && second);
  const Echo a = read_echo(*first);
  const Echo b = read_echo(*second);
  EXPECT_EQ(a.connection, b.connection);
  // Compared as a whole list, so a Cookie field made from the answer in between would fail it.
  EXPECT_EQ(b.headers, Headers({{"Host", host_header()}}));

  // Another client has connections of its own.
  auto other = client()->send(get("/echo"));
  ASSERT_TRUE(other);
  // The first client is still alive and holds its connection, so a new connection has to come from
  // a different port.
  EXPECT_NE(read_echo(*other).connection, a.connection);
}

TEST_F(ClientTest, WritesOneLineForEachFailureAndNoSecret) {
  std::mutex mutex;
  std::vector<std::string> lines;
  log::set_sink_for_testing([&](std::string_view line) {
    // Guards the vector in case a line is written from another thread.
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  constexpr std::string_view kSecret = "s3cr3t";
  ClientOptions options = trusting();
  options.timeout = std::chrono::milliseconds(500);
  auto c = client(options);

  // The secret stands in the query, the fragment and two headers; the expected line keeps only
  // "/hang".
  Request hang = get("/hang?code=s3cr3t#s3cr3t");
  hang.headers = {{"Authorization", "Bearer s3cr3t", true}, {"Cookie", "kn_web=s3cr3t", true}};
  Request bad = get("/echo?code=s3cr3t");
  bad.method = "POST";
  // The CR LF makes the header invalid, so this request fails before it is sent, and the refusal
  // must not quote the value.
  bad.headers = {{"Authorization", "Bearer s3cr3t\r\n", true}};
  Request ok = get("/ok?code=s3cr3t");
  ok.headers = {{"Authorization", "Bearer s3cr3t", true}};

  auto r1 = c->send(hang);
  auto r2 = c->send(bad);
  auto r3 = c->send(ok);
  // The sink refers to locals of this test, so it is removed before the first ASSERT, which could
  // return and leave it dangling.
  log::set_sink_for_testing({});
  ASSERT_FALSE(r1);
  ASSERT_FALSE(r2);
  ASSERT_TRUE(r3);
  // A success writes nothing; a failure names the method, the path and the error only.
  const std::vector<std::string> expected = {
      "http: GET /hang failed: timeout",
      "http: POST /echo failed: invalid_request",
  };
  // Equality also shows that the successful request added no line.
  EXPECT_EQ(lines, expected);
  for (const std::string& line : lines) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
}

}  // namespace
}  // namespace kestrin::http
