// The route of each request: what the desktop's resolver answers, taken to libcurl, through the
// test service's real proxies (HTTP, HTTP with credentials, HTTPS, SOCKS5).
#include "http/proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/strict_json.h"
#include "http/client.h"
#include "http/proxy_resolvers.h"
#include "http/test_resolvers.h"
#include "http/test_service.h"
#include "http/testing/fixed_proxies.h"

namespace kestrin::http {

void PrintTo(Error error, std::ostream* os) { *os << to_string(error); }

namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using testing::FixedProxies;
using testing::TestService;

struct Tunnel {
  std::string via;          // "http", "https" or "socks5"
  std::string target;       // "app.kestrin.test:PORT", as the client asked the proxy
  std::string credentials;  // HTTP proxies: "user:password" as received; SOCKS5: "name" when
                            // the client handed over the host's name, "address" otherwise
  bool operator==(const Tunnel&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tunnel& t) {
  return os << "{" << t.via << " " << t.target << " " << t.credentials << "}";
}

// Collects the debug lines written while it lives.
class LogLines {
 public:
  LogLines() {
    log::set_sink_for_testing([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { log::set_sink_for_testing({}); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ProxyTest : public testing::ServiceTest {
 protected:
  static std::string at(int port, std::string_view path) {
    return TestService::origin(port) + std::string(path);
  }
  static std::string proxy_at(std::string_view scheme, int port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
  }
  // Trusts the test CA; finds app.kestrin.test on 127.0.0.1 (both service ports, and the HTTPS
  // proxy's); the route from `proxies`.
  static ClientOptions options(std::shared_ptr<ProxyResolver> proxies) {
    ClientOptions o;
    o.timeout = 10s;
    o.ca_file = service().ca_file;
    o.resolve = {TestService::resolve_entry(service().https_port),
                 TestService::resolve_entry(service().second_port),
                 TestService::resolve_entry(service().tls_proxy_port)};
    o.proxies = std::move(proxies);
    return o;
  }
  static std::unique_ptr<Client> client(const ClientOptions& o) {
    auto made = make_client(o);
    EXPECT_TRUE(made);
    return made ? std::move(*made) : nullptr;
  }
  static Result<Response, Error> get(const ClientOptions& o, const std::string& url) {
    Request request;
    request.url = url;
    return client(o)->send(request);
  }

  // Every tunnel the proxies opened, in order (asked for directly).
  static std::vector<Tunnel> tunnels() {
    auto answer =
        get(options(std::make_shared<FixedProxies>()), at(service().https_port, "/proxy-log"));
    std::vector<Tunnel> out;
    EXPECT_TRUE(answer);
    if (!answer) return out;
    auto doc = json::parse(answer->body);
    EXPECT_TRUE(doc) << answer->body;
    if (!doc) return out;
    for (const json::Value& item : doc->items()) {
      json::Record r(item);
      Tunnel t;
      r.text("via", t.via);
      r.text("target", t.target);
      r.text("credentials", t.credentials);
      EXPECT_FALSE(r.error()) << answer->body;
      out.push_back(t);
    }
    return out;
  }
  static std::vector<Tunnel> tunnels_since(std::size_t mark) {
    std::vector<Tunnel> all = tunnels();
    return mark < all.size() ? std::vector<Tunnel>(all.begin() + static_cast<long>(mark), all.end())
                             : std::vector<Tunnel>();
  }
  static std::string target(int port) {
    return std::string(testing::kHost) + ":" + std::to_string(port);
  }
};

TEST_F(ProxyTest, EachRequestTakesTheRouteTheResolverGives) {
  const int https = service().https_port;
  const std::string credentials =
      std::string(testing::kProxyUser) + ":" + std::string(testing::kProxyPassword);
  struct Case {
    std::string what;
    std::vector<std::string> answers;
    std::vector<Tunnel> expected;
  };
  const Case cases[] = {
      {"direct", {"direct://"}, {}},
      {"an HTTP proxy: a CONNECT tunnel",
       {proxy_at("http", service().proxy_port)},
       {{"http", target(https), ""}}},
      {"an HTTPS proxy",
       {"https://app.kestrin.test:" + std::to_string(service().tls_proxy_port)},
       {{"https", target(https), ""}}},
      {"SOCKS5: the proxy is given the name",
       {proxy_at("socks5", service().socks_port)},
       {{"socks5", target(https), "name"}}},
      {"an HTTP proxy with credentials",
       {"http://kestrin:pa%3Ass%40word@127.0.0.1:" + std::to_string(service().auth_proxy_port)},
       {{"http", target(https), credentials}}},
      {"the first answer that can be used",
       {"socks://127.0.0.1:1", "ftp://127.0.0.1:21", proxy_at("http", service().proxy_port),
        "direct://"},
       {{"http", target(https), ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t mark = tunnels().size();
    auto proxies = std::make_shared<FixedProxies>(c.answers);
    auto answer = get(options(proxies), at(https, "/ok"));
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "ok\n");
    EXPECT_EQ(tunnels_since(mark), c.expected);
    // The resolver is asked about the origin alone.
    EXPECT_EQ(proxies->asked(), std::vector<std::string>{TestService::origin(https)});
  }
}

TEST_F(ProxyTest, RefusesRoutesThatCannotGo) {
  const int https = service().https_port;
  const int closed = testing::closed_port();
  ASSERT_NE(closed, 0);
  struct Case {
    std::string what;
    std::vector<std::string> answers;
    bool system_trust_only;
    Error expected;
  };
  const Case cases[] = {
      // As the web view's connection, the request cannot go when no named proxy can be used.
      {"only kinds that cannot be used",
       {"socks://127.0.0.1:1080", "ftp://h:21"},
       false,
       Error::kConnect},
      {"a proxy that is not there", {proxy_at("http", closed)}, false, Error::kConnect},
      {"a proxy that wants credentials",
       {proxy_at("http", service().auth_proxy_port)},
       false,
       Error::kConnect},
      {"a proxy given the wrong credentials",
       {"http://kestrin:wrong@127.0.0.1:" + std::to_string(service().auth_proxy_port)},
       false,
       Error::kConnect},
      // TLS is checked through a proxy as without one: the service's certificate …
      {"the service's CA not trusted, through an HTTP proxy",
       {proxy_at("http", service().proxy_port)},
       true,
       Error::kTls},
      {"the service's CA not trusted, through SOCKS5",
       {proxy_at("socks5", service().socks_port)},
       true,
       Error::kTls},
      // … and an HTTPS proxy's own.
      {"an HTTPS proxy whose certificate names another host",
       {proxy_at("https", service().tls_proxy_port)},
       false,
       Error::kTls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t mark = tunnels().size();
    ClientOptions o = options(std::make_shared<FixedProxies>(c.answers));
    if (c.system_trust_only) o.ca_file.clear();
    auto answer = get(o, at(https, "/ok"));
    ASSERT_FALSE(answer) << "status " << answer->status;
    EXPECT_EQ(answer.error(), c.expected);
    if (c.expected == Error::kConnect) {
      EXPECT_EQ(tunnels_since(mark), std::vector<Tunnel>());
    }
  }
}

TEST_F(ProxyTest, NeverTakesAProxyFromTheEnvironmentByItself) {
  const int https = service().https_port;
  const std::string proxy = proxy_at("http", service().proxy_port);
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, proxy.c_str(), 1);
  }
  std::size_t mark = tunnels().size();
  // The desktop says direct: direct, whatever the environment says.
  auto direct = get(options(std::make_shared<FixedProxies>()), at(https, "/ok"));
  ASSERT_TRUE(direct) << to_string(direct.error());
  EXPECT_EQ(tunnels_since(mark), std::vector<Tunnel>());

  // The desktop names a proxy: through it, even for a host the environment exempts.
  testing::clear_proxy_environment();
  setenv("no_proxy", "app.kestrin.test,*", 1);
  setenv("NO_PROXY", "*", 1);
  mark = tunnels().size();
  auto proxied = get(options(std::make_shared<FixedProxies>(std::vector<std::string>{proxy})),
                     at(https, "/ok"));
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  ASSERT_TRUE(proxied) << to_string(proxied.error());
  EXPECT_EQ(tunnels_since(mark), std::vector<Tunnel>({{"http", target(https), ""}}));
}

TEST_F(ProxyTest, EachRedirectTakesItsOwnRoute) {
  const int first = service().https_port;
  const int second = service().second_port;
  const std::string proxy = proxy_at("http", service().proxy_port);
  struct Case {
    std::string what;
    std::vector<std::string> first_answers;
    std::vector<std::string> second_answers;
    std::vector<Tunnel> expected;
  };
  const Case cases[] = {
      {"direct, then through the proxy", {"direct://"}, {proxy}, {{"http", target(second), ""}}},
      {"through the proxy, then direct", {proxy}, {"direct://"}, {{"http", target(first), ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto proxies = std::make_shared<FixedProxies>();
    proxies->answer(TestService::origin(first), c.first_answers);
    proxies->answer(TestService::origin(second), c.second_answers);
    ClientOptions o = options(proxies);
    o.max_redirects = 1;
    const std::size_t mark = tunnels().size();
    auto answer = get(o, at(first, "/to-second/302/ok"));
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "ok\n");
    EXPECT_EQ(tunnels_since(mark), c.expected);
    EXPECT_EQ(proxies->asked(),
              std::vector<std::string>({TestService::origin(first), TestService::origin(second)}));
  }
}

TEST_F(ProxyTest, ARedirectToAnotherOriginCarriesNoSecrets) {
  const int first = service().https_port;
  ClientOptions o = options(std::make_shared<FixedProxies>());
  o.max_redirects = 1;
  auto c = client(o);
  const std::vector<Header> given = {{"Authorization", "Bearer abc", true},
                                     {"Cookie", "kn_web=1"},
                                     {"X-Token", "secret", true},
                                     {"Content-Type", "application/json"},
                                     {"X-Kept", "1"}};
  struct Case {
    std::string path;
    std::string method;  // after the redirect
    std::string body;    // after the redirect
    bool secrets_kept;   // the same origin keeps every header
  };
  const Case cases[] = {
      {"/to-second/307/echo", "POST", "{}", false},
      {"/to-second/308/echo", "POST", "{}", false},
      {"/to-second/303/echo", "GET", "", false},
      {"/to-second/302/echo", "GET", "", false},
      {"/to-echo", "POST", "{}", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    Request request;
    request.method = "POST";
    request.url = at(first, k.path);
    request.headers = given;
    request.body = "{}";
    auto answer = c->send(request);
    ASSERT_TRUE(answer) << to_string(answer.error());
    auto doc = json::parse(answer->body);
    ASSERT_TRUE(doc) << answer->body;
    json::Record r(*doc);
    std::string method;
    std::string body;
    r.text("method", method);
    r.text("body", body);
    EXPECT_EQ(method, k.method);
    EXPECT_EQ(body, k.body);
    std::vector<std::string> names;
    if (const json::Value* headers = r.array("headers")) {
      for (const json::Value& pair : headers->items()) names.push_back(pair.items()[0].text());
    }
    std::vector<std::string> expected = {"Host"};
    if (k.secrets_kept) {
      expected.insert(expected.end(), {"Authorization", "Cookie", "X-Token"});
    }
    expected.insert(expected.end(), {"Content-Type", "X-Kept"});
    if (k.method == "POST") expected.push_back("Content-Length");
    EXPECT_EQ(names, expected);
  }
}

TEST_F(ProxyTest, AFailedLookupGoesDirectWithOneLine) {
  LogLines log;
  auto proxies = std::make_shared<FixedProxies>();
  proxies->fail();
  const std::size_t mark = tunnels().size();
  auto answer = get(options(proxies), at(service().https_port, "/ok"));
  ASSERT_TRUE(answer) << to_string(answer.error());
  EXPECT_EQ(tunnels_since(mark), std::vector<Tunnel>());
  EXPECT_EQ(log.lines(), std::vector<std::string>({"http: no proxy answer for " +
                                                   TestService::origin(service().https_port) +
                                                   ": going direct"}));
}

TEST_F(ProxyTest, TheLookupCountsAgainstTheTimeOut) {
  auto slow = std::make_shared<FixedProxies>();
  slow->delay(3s);
  ClientOptions o = options(slow);
  o.timeout = 500ms;
  auto answer = get(o, at(service().https_port, "/ok"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), Error::kTimeout);

  slow->delay(200ms);
  o.timeout = 10s;
  auto in_time = get(o, at(service().https_port, "/ok"));
  EXPECT_TRUE(in_time) << to_string(in_time.error());
}

TEST_F(ProxyTest, NoProxyCredentialReachesALogLineOrAText) {
  constexpr std::string_view kSecret = "s3cr3t";
  const std::string proxy = "http://kestrin:" + std::string(kSecret) +
                            "@127.0.0.1:" + std::to_string(service().auth_proxy_port);
  auto proxies = std::make_shared<FixedProxies>(std::vector<std::string>{proxy});
  LogLines log;
  auto answer = get(options(proxies), at(service().https_port, "/ok?code=x"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), Error::kConnect);
  const std::string text = route_for(at(service().https_port, "/ok"), proxies.get());
  EXPECT_EQ(text, "proxy http://127.0.0.1:" + std::to_string(service().auth_proxy_port));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>({"http: GET /ok failed: connect (proxy http://127.0.0.1:" +
                                      std::to_string(service().auth_proxy_port) + ")"}));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos);
  EXPECT_EQ(std::string(to_string(answer.error())).find(kSecret), std::string::npos);
}

TEST(Route, ForPeople) {
  auto proxies = std::make_shared<FixedProxies>();
  proxies->answer("https://direct.test:443", {"direct://"});
  proxies->answer("https://proxied.test:443", {"http://user:pw@proxy.test:3128", "direct://"});
  proxies->answer("https://socks.test:443", {"socks5://[::1]:1080"});
  proxies->answer("https://nothing.test:443", {"socks://proxy.test:1080"});
  EXPECT_EQ(route_for("https://direct.test/x", proxies.get()), "direct");
  EXPECT_EQ(route_for("https://proxied.test/x?code=1", proxies.get()),
            "proxy http://proxy.test:3128");
  EXPECT_EQ(route_for("https://socks.test/", proxies.get()), "proxy socks5h://[::1]:1080");
  EXPECT_EQ(route_for("https://nothing.test/", proxies.get()), "no usable proxy");
  EXPECT_EQ(route_for("http://direct.test/", proxies.get()), "not an https address");
  EXPECT_EQ(proxies->asked(),
            std::vector<std::string>({"https://direct.test:443", "https://proxied.test:443",
                                      "https://socks.test:443", "https://nothing.test:443"}));
  proxies->fail();
  EXPECT_EQ(route_for("https://direct.test/", proxies.get()), "direct (the proxy lookup failed)");
}

// A resolver that counts its lookups and answers with the count, or fails when told to.
class Counting final : public ProxyResolver {
 public:
  Result<std::vector<std::string>, LookupError> lookup(
      const std::string& uri, std::chrono::steady_clock::time_point) override {
    ++asked;
    if (failing) return Err{LookupError::kFailed};
    if (timing_out) return Err{LookupError::kTimeout};
    return std::vector<std::string>{"http://" + std::to_string(asked) + ".test:1/" + uri};
  }
  int asked = 0;
  bool failing = false;
  bool timing_out = false;
};

TEST(RouteCache, KeepsAnAnswerPerAddressForItsTime) {
  auto inner = std::make_shared<Counting>();
  std::chrono::steady_clock::time_point now{};
  auto cached = internal::cached_resolver(inner, internal::kRouteCacheTime, [&] { return now; });
  const auto deadline = std::chrono::steady_clock::time_point::max();
  const auto ask = [&](const std::string& uri) {
    auto answers = cached->lookup(uri, deadline);
    return answers ? answers->front() : std::string("error");
  };
  const std::string a = "https://a.test:443";
  const std::string b = "https://b.test:443";

  EXPECT_EQ(ask(a), "http://1.test:1/" + a);
  now += 29s;
  EXPECT_EQ(ask(a), "http://1.test:1/" + a);  // kept
  EXPECT_EQ(ask(b), "http://2.test:1/" + b);  // another address asks
  now += 1s;
  EXPECT_EQ(ask(a), "http://3.test:1/" + a);  // 30 s after: asked again, kept anew
  EXPECT_EQ(ask(a), "http://3.test:1/" + a);
  EXPECT_EQ(inner->asked, 3);

  // Failures are not kept: the next request asks again.
  now += 30s;
  inner->failing = true;
  EXPECT_EQ(ask(a), "error");
  EXPECT_EQ(ask(a), "error");
  inner->failing = false;
  inner->timing_out = true;
  EXPECT_EQ(ask(a), "error");
  inner->timing_out = false;
  EXPECT_EQ(ask(a), "http://7.test:1/" + a);
  EXPECT_EQ(inner->asked, 7);
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ResolverRef = std::unique_ptr<GProxyResolver, ObjectUnref>;

TEST_F(ProxyTest, GiosResolverAnswersThroughTheInterface) {
  const std::string proxy = proxy_at("http", service().proxy_port);
  const char* ignored[] = {"*.internal.test", nullptr};
  ResolverRef simple(g_simple_proxy_resolver_new(proxy.c_str(), const_cast<gchar**>(ignored)));
  auto resolver = internal::gio_resolver(simple.get());
  const auto deadline = std::chrono::steady_clock::now() + 10s;

  auto proxied = resolver->lookup("https://app.kestrin.test:443", deadline);
  ASSERT_TRUE(proxied);
  EXPECT_EQ(*proxied, std::vector<std::string>{proxy});
  auto ignored_host = resolver->lookup("https://a.internal.test:443", deadline);
  ASSERT_TRUE(ignored_host);
  EXPECT_EQ(*ignored_host, std::vector<std::string>{"direct://"});

  // A client whose route comes from GIO.
  const std::size_t mark = tunnels().size();
  auto answer = get(options(resolver), at(service().https_port, "/ok"));
  ASSERT_TRUE(answer) << to_string(answer.error());
  EXPECT_EQ(tunnels_since(mark), std::vector<Tunnel>({{"http", target(service().https_port), ""}}));
}

TEST(GioResolver, FailuresAndDeadlines) {
  LogLines log;
  ResolverRef failing(testing::new_test_resolver(true));
  auto failed =
      internal::gio_resolver(failing.get())
          ->lookup("https://app.kestrin.test:443", std::chrono::steady_clock::now() + 10s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), LookupError::kFailed);
  // The error's kind only: its message may quote an address with credentials.
  EXPECT_EQ(log.lines(), std::vector<std::string>({"http: proxy lookup failed: g-io-error-quark " +
                                                   std::to_string(G_IO_ERROR_FAILED)}));

  // A resolver that does not answer is left at the deadline (and told to stop).
  ResolverRef silent(testing::new_test_resolver(false));
  auto resolver = internal::gio_resolver(silent.get());
  const auto started = std::chrono::steady_clock::now();
  auto late = resolver->lookup("https://app.kestrin.test:443", started + 300ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), LookupError::kTimeout);
  auto none = resolver->lookup("https://app.kestrin.test:443", started);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), LookupError::kTimeout);
}

TEST_F(ProxyTest, TheDesktopsResolverFollowsTheEnvironmentOutsideGnome) {
#if defined(__SANITIZE_THREAD__)
  // libproxy's resolver answers from GLib's thread pool, whose locks (futexes in a GLib that is
  // not built for the thread checker) the checker cannot see: it would report GLib's own
  // hand-over of the lookup as a race.
  GTEST_SKIP() << "GLib's threads cannot be checked by ThreadSanitizer";
#endif
  // Outside a GNOME session GIO's default resolver is libproxy's, which reads the environment.
  // Set before the process's first lookup, so that GIO picks it.
  const std::string proxy = proxy_at("http", service().proxy_port);
  setenv("GIO_USE_PROXY_RESOLVER", "libproxy", 1);
  unsetenv("XDG_CURRENT_DESKTOP");
  setenv("https_proxy", proxy.c_str(), 1);
  const std::string url = at(service().https_port, "/ok");
  EXPECT_EQ(route_for(url), "proxy " + proxy);

  ClientOptions o = options(nullptr);  // the desktop's route
  const std::size_t mark = tunnels().size();
  auto answer = get(o, url);
  testing::clear_proxy_environment();
  ASSERT_TRUE(answer) << to_string(answer.error());
  EXPECT_EQ(tunnels_since(mark), std::vector<Tunnel>({{"http", target(service().https_port), ""}}));
}

}  // namespace
}  // namespace kestrin::http
