#include "http/proxy_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::http::internal {
namespace {

using Kind = ProxyRoute::Kind;

ProxyRoute direct() { return ProxyRoute{}; }
ProxyRoute unusable() { return ProxyRoute{Kind::kUnusable, "", "", ""}; }
ProxyRoute proxy(std::string address, std::string user = "", std::string password = "") {
  return ProxyRoute{Kind::kProxy, std::move(address), std::move(user), std::move(password)};
}

struct Case {
  std::vector<std::string> answers;  // as GIO's resolver gives them
  ProxyRoute expected;               // what libcurl is given
};

TEST(ProxyRoute, FromTheResolversAnswers) {
  const Case cases[] = {
      // Direct: no answer, GIO's "direct://" (any case).
      {{}, direct()},
      {{"direct://"}, direct()},
      {{"DIRECT://"}, direct()},
      // HTTP and HTTPS proxies; a missing port is the scheme's own, as GIO takes it.
      {{"http://proxy.example:3128"}, proxy("http://proxy.example:3128")},
      {{"http://proxy.example"}, proxy("http://proxy.example:80")},
      {{"http://proxy.example:"}, proxy("http://proxy.example:80")},
      {{"http://proxy.example:3128/"}, proxy("http://proxy.example:3128")},
      {{"https://proxy.example"}, proxy("https://proxy.example:443")},
      {{"HTTP://Proxy.Example:8080"}, proxy("http://Proxy.Example:8080")},
      {{"http://[::1]:3128"}, proxy("http://[::1]:3128")},
      {{"http://10.0.0.1:65535"}, proxy("http://10.0.0.1:65535")},
      // SOCKS: version 5 hands the name to the proxy, as GIO's does; 4a too; 4 resolves here.
      {{"socks5://127.0.0.1:1080"}, proxy("socks5h://127.0.0.1:1080")},
      {{"socks5://socks.example"}, proxy("socks5h://socks.example:1080")},
      {{"socks4a://socks.example:9050"}, proxy("socks4a://socks.example:9050")},
      {{"socks4://socks.example"}, proxy("socks4://socks.example:1080")},
      // GNOME's manual SOCKS setting, in its order.
      {{"socks5://h:1080", "socks4a://h:1080", "socks4://h:1080"}, proxy("socks5h://h:1080")},
      // A PAC script's "PROXY 127.0.0.1:3128; DIRECT".
      {{"http://127.0.0.1:3128", "direct://"}, proxy("http://127.0.0.1:3128")},
      {{"direct://", "http://127.0.0.1:3128"}, direct()},
      // Kinds without a proxy in GIO or libcurl are passed over for the next answer.
      {{"socks://h:1080", "http://h:3128"}, proxy("http://h:3128")},
      {{"ftp://h:21", "socks4://h:1"}, proxy("socks4://h:1")},
      // … and when there is none, the request cannot go (as the web view's cannot).
      {{"socks://h:1080"}, unusable()},
      {{"ftp://h:21", "unknown://h:1"}, unusable()},
      // Credentials are percent-decoded and kept apart from the address.
      {{"http://us%3Aer:p%40ss@proxy.test:3128"}, proxy("http://proxy.test:3128", "us:er", "p@ss")},
      {{"http://user@h:1"}, proxy("http://h:1", "user", "")},
      {{"http://user:@h:1"}, proxy("http://h:1", "user", "")},
      {{"http://:secret@h:1"}, proxy("http://h:1", "", "secret")},
      {{"socks5://u:p%2Fq@h:1"}, proxy("socks5h://h:1", "u", "p/q")},
      {{"http://a@b:c@h:1"}, proxy("http://h:1", "a@b", "c")},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.answers) shown += a + " ";
    EXPECT_EQ(route_from_answers(c.answers), c.expected) << shown;
  }
}

TEST(ProxyRoute, PassesOverAnswersThatDoNotParse) {
  // Answers come from settings, the environment or a PAC script: each is checked. Alone, none
  // of these can be used; before a good answer, each is passed over.
  const std::vector<std::string> broken = {
      "http://h:0",
      "http://h:65536",
      "http://h:123456",
      "http://h:port",
      "http://h:-1",
      "http://",
      "http://:3128",
      "http://h h:1",
      std::string("http://h\r\nX-Injected: 1:1"),
      std::string("http://h\0x:1", 12),
      "http://%68:1",
      "http://h%0d:1",
      "http://[::1",
      "http://[zz]:1",
      "http://[::1]x:1",
      "http://u:%zz@h:1",
      "http://u:%0@h:1",
      "http://u:%00@h:1",
      "http://u%00:p@h:1",
      "direct://x",
      "http:/h:1",
      "http//h:1",
      "",
      "h:3128",
  };
  for (const std::string& answer : broken) {
    EXPECT_EQ(route_from_answers({answer}), unusable()) << answer;
    EXPECT_EQ(route_from_answers({answer, "http://good:1"}), proxy("http://good:1")) << answer;
  }
}

TEST(ProxyRoute, TextForPeopleHoldsNoCredentials) {
  EXPECT_EQ(describe(direct()), "direct");
  EXPECT_EQ(describe(unusable()), "no usable proxy");
  const ProxyRoute with_credentials = route_from_answers({"http://kestrin:s3cr3t@proxy.test:3128"});
  EXPECT_EQ(describe(with_credentials), "proxy http://proxy.test:3128");
  EXPECT_EQ(with_credentials.proxy.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(describe(route_from_answers({"socks5://[::1]:1080"})), "proxy socks5h://[::1]:1080");
}

TEST(ProxyRoute, AsksAboutTheOriginOnly) {
  struct UriCase {
    std::string url;
    std::optional<std::string> expected;
  };
  const UriCase cases[] = {
      {"https://app.kestrin.test/", "https://app.kestrin.test:443"},
      {"https://app.kestrin.test", "https://app.kestrin.test:443"},
      // No path, query or fragment (they may carry a code) reaches the resolver.
      {"https://App.Kestrin.Test:8443/api/v1/x?code=secret#frag", "https://app.kestrin.test:8443"},
      {"https://app.kestrin.test?code=secret", "https://app.kestrin.test:443"},
      {"HTTPS://h", "https://h:443"},
      {"https://h:/", "https://h:443"},
      {"https://user:secret@h:1/", "https://h:1"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
      // Not an https address with a host.
      {"http://h/", std::nullopt},
      {"ftp://h/", std::nullopt},
      {"h/x", std::nullopt},
      {"https://", std::nullopt},
      {"https:///x", std::nullopt},
      {"https://h:x/", std::nullopt},
      {"https://h:99999/", std::nullopt},
      {"https://h h/", std::nullopt},
      {"https://[::1/", std::nullopt},
  };
  for (const UriCase& c : cases) EXPECT_EQ(lookup_uri(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace kestrin::http::internal
