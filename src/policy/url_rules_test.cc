#include "policy/url_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "policy/test_hosts.h"

namespace kestrin::policy {
namespace {

struct PredicateCase {
  std::string_view address;
  bool expected;
};

TEST(Internal, AcceptsOnlyHttpsOnPort443WithoutUserInfoOnTheServiceHosts) {
  const PredicateCase cases[] = {
      // Every internal host, any path.
      {"https://app.kestrin.test/", true},
      {"https://app.kestrin.test/pricing?x=1#y", true},
      {"https://api.kestrin.test/v1", true},
      {"https://book.kestrin.test/app/", true},
      {"https://galleries.kestrin.test/g/1", true},
      {"https://sites.kestrin.test/s", true},
      // The parser lowers the host and decodes escapes in it before the comparison.
      {"https://APP.Kestrin.TEST/", true},
      {"https://app%2Ekestrin.test/", true},
      // Port: 443 written out is the default port; anything else is not.
      {"https://app.kestrin.test:443/app", true},
      {"https://app.kestrin.test:8443/app", false},
      {"https://app.kestrin.test:80/", false},
      // User information, with or without a password.
      {"https://user@app.kestrin.test/", false},
      {"https://user:secret@app.kestrin.test/", false},
      {"https://:secret@app.kestrin.test/", false},
      {"https://app.kestrin.test:443@evil.test/", false},
      // Scheme.
      {"http://app.kestrin.test/", false},
      {"http://kestrin.test/docs", false},
      {"wss://app.kestrin.test/", false},
      {"about:blank", false},
      {"mailto:help@kestrin.test", false},
      // Other hosts, including look-alikes and subdomains.
      {"https://evil.test/", false},
      {"https://sub.app.kestrin.test/", false},
      {"https://app.kestrin.test.evil.test/", false},
      {"https://app.kestrin.test./", false},
      {"https://www.kestrin.test/docs", false},
      // The root host only for the documentation paths.
      {"https://kestrin.test/docs", true},
      {"https://kestrin.test/docs/", true},
      {"https://kestrin.test/docs/guide", true},
      {"https://kestrin.test/docs?q=1#top", true},
      {"https://kestrin.test/", false},
      {"https://kestrin.test/docsite", false},
      {"https://kestrin.test/DOCS", false},
      {"https://kestrin.test/privacy/", false},
      {"https://kestrin.test/%64ocs", false},  // path escapes stay as written
      {"https://kestrin.test/x/docs", false},
      // Dot segments are resolved before the path is read.
      {"https://kestrin.test/docs/../privacy/", false},
      {"https://kestrin.test/docs/%2e%2e/privacy/", false},
      {"https://kestrin.test/privacy/../docs/guide", true},
  };
  const Hosts hosts = test_hosts();
  for (const auto& c : cases) {
    const auto u = url::Url::parse(c.address);
    ASSERT_TRUE(u) << c.address;
    EXPECT_EQ(internal(*u, hosts), c.expected) << c.address;
  }
}

TEST(Internal, ComparesAgainstTheGivenHosts) {
  Hosts hosts = test_hosts();
  hosts.app = "app.other.test";
  const auto old_app = url::Url::parse("https://app.kestrin.test/");
  const auto new_app = url::Url::parse("https://app.other.test/");
  ASSERT_TRUE(old_app && new_app);
  EXPECT_FALSE(internal(*old_app, hosts));
  EXPECT_TRUE(internal(*new_app, hosts));
}

TEST(External, AcceptsHttpsAndMailtoWithoutUserInfo) {
  const PredicateCase cases[] = {
      {"https://example.com/", true},
      {"https://app.kestrin.test:8443/x", true},  // no host or port condition
      {"HTTPS://Example.com", true},
      {"mailto:help@kestrin.test", true},
      {"MAILTO:help@kestrin.test?subject=Hi", true},
      {"mailto:", true},
      {"https://user@example.com/", false},
      {"https://user:pw@example.com/", false},
      {"https://:pw@example.com/", false},
      {"http://example.com/", false},
      {"tel:+15551234", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"about:blank#top", false},
      {"data:text/html,hi", false},
      {"ftp://example.com/", false},
      {"kestrin://open/x", false},
  };
  for (const auto& c : cases) {
    const auto u = url::Url::parse(c.address);
    ASSERT_TRUE(u) << c.address;
    EXPECT_EQ(external(*u), c.expected) << c.address;
  }
}

struct TargetCase {
  std::string_view text;
  std::optional<std::string_view> href;  // nothing: no app page
};

TEST(AppTarget, ResolvesAgainstTheAppOriginAndAcceptsOnlyAppPages) {
  const TargetCase cases[] = {
      {"/app", "https://app.kestrin.test/app"},
      {"/app/", "https://app.kestrin.test/app/"},
      {"/app/settings?tab=1", "https://app.kestrin.test/app/settings?tab=1"},
      {"/app/settings#billing", "https://app.kestrin.test/app/settings#billing"},
      {"app/x", "https://app.kestrin.test/app/x"},  // relative to the base's "/"
      {"https://app.kestrin.test/app/requests/12", "https://app.kestrin.test/app/requests/12"},
      {"https://app.kestrin.test:443/app", "https://app.kestrin.test/app"},
      {"/app/x/../y", "https://app.kestrin.test/app/y"},
      {"/app//evil.test", "https://app.kestrin.test/app//evil.test"},
      // Not an app path.
      {"/application", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/APP", std::nullopt},
      {"/pricing", std::nullopt},
      {"?q=/app", std::nullopt},
      {"/app/../pricing", std::nullopt},
      {"/app/%2e%2e/pricing", std::nullopt},
      {"/app\\..\\pricing", std::nullopt},  // "\" is a path separator in https addresses
      // Not the app host, or not internal.
      {"https://book.kestrin.test/app/", std::nullopt},
      {"https://kestrin.test/app", std::nullopt},
      {"https://kestrin.test/docs", std::nullopt},
      {"//evil.test/app", std::nullopt},
      {"\\\\evil.test\\app", std::nullopt},
      {"https://user@app.kestrin.test/app", std::nullopt},
      {"https://user:pw@app.kestrin.test/app", std::nullopt},
      {"https://app.kestrin.test:8443/app", std::nullopt},
      {"http://app.kestrin.test/app", std::nullopt},
      {"kestrin://open/app", std::nullopt},
      // Does not parse.
      {"https://[::1/app", std::nullopt},
      {"https://app.kestrin.test:99999/app", std::nullopt},
  };
  const Hosts hosts = test_hosts();
  for (const auto& c : cases) {
    const auto target = app_target(c.text, hosts);
    if (c.href) {
      ASSERT_TRUE(target) << c.text;
      EXPECT_EQ(target->href(), *c.href) << c.text;
    } else {
      EXPECT_FALSE(target) << c.text << " gave " << target->href();
    }
  }
}

TEST(AppTarget, GivesNothingWhenTheAppBaseDoesNotParse) {
  Hosts hosts = test_hosts();
  hosts.app = "bad host";
  EXPECT_FALSE(app_target("/app", hosts));
  EXPECT_FALSE(app_target("https://app.kestrin.test/app", hosts));
}

TEST(DeepLink, OpensTheAskedAppPage) {
  const TargetCase cases[] = {
      {"kestrin://open", "https://app.kestrin.test/app"},
      {"kestrin://open/", "https://app.kestrin.test/app/"},
      {"kestrin://open/requests/12", "https://app.kestrin.test/app/requests/12"},
      {"kestrin://open/settings#billing", "https://app.kestrin.test/app/settings#billing"},
      {"kestrin://open#top", "https://app.kestrin.test/app#top"},
      {"kestrin://open/x#", "https://app.kestrin.test/app/x#"},
      {"KESTRIN://open/x", "https://app.kestrin.test/app/x"},
      {"kestrin://open/a%20b", "https://app.kestrin.test/app/a%20b"},
      // A path that looks like a host stays a path on the app host.
      {"kestrin://open//evil.test/x", "https://app.kestrin.test/app//evil.test/x"},
  };
  const Hosts hosts = test_hosts();
  for (const auto& c : cases) {
    const auto target = deep_link(c.text, hosts);
    ASSERT_TRUE(target) << c.text;
    EXPECT_EQ(target->href(), *c.href) << c.text;
  }
}

TEST(DeepLink, RefusesEverythingElse) {
  const std::string_view cases[] = {
      // Dot segments in the raw text, also escaped, in either case.
      "kestrin://open/../x",
      "kestrin://open/a/../x",
      "kestrin://open/./x",
      "kestrin://open/%2E%2E/x",
      "kestrin://open/%2e%2e/x",
      "kestrin://open/%2e/x",
      "kestrin://open/a%2Eb",
      // "\" is literal in a kestrin: path but a separator once the target is an https path.
      "kestrin://open/x\\..\\..\\pricing",
      // Query, user information, port.
      "kestrin://open/x?y=1",
      "kestrin://open/x?",
      "kestrin://open?y=1",
      "kestrin://user@open/x",
      "kestrin://user:pw@open/x",
      "kestrin://:pw@open/x",
      "kestrin://open:8080/x",
      // Other scheme or host.
      "https://open/x",
      "https://app.kestrin.test/app",
      "kestrin://auth/callback?state=abc&code=def",
      "kestrin://OPEN/x",
      "kestrin://open.evil/x",
      "kestrin:open/x",
      "kestrin:/open/x",
      "kestrin:///open/x",
      "/app/x",
      "",
      // Not a URL.
      "kestrin://open:x/",
      "kestrin://[open/x",
  };
  const Hosts hosts = test_hosts();
  for (const auto text : cases) {
    const auto target = deep_link(text, hosts);
    EXPECT_FALSE(target) << text << " gave " << target->href();
  }
}

}  // namespace
}  // namespace kestrin::policy
