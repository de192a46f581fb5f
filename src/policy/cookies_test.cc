/*
 * Checks which cookies reach the Cookie header, how the pairs are ordered and joined, and when
 * there is no header at all. Most cases start from one cookie that takes part and change a single
 * field, so a failure points at the rule for that field. They then go through one helper that
 * fixes the time and the hosts. The last test passes hosts of its own to show that the domains are
 * compared with the argument and not with built-in names.
 */
#include "policy/cookies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "policy/test_hosts.h"

namespace kestrin::policy {
namespace {

// Stands in for the clock, so expiry cases can sit exactly on the limit and one second to either
// side of it.
constexpr std::int64_t kNow = 1'700'000'000;

// A cookie that takes part; each case changes one field.
Cookie good(std::string name = "n", std::string value = "v") {
  return Cookie{.name = std::move(name),
                .value = std::move(value),
                .domain = "app.kestrin.test",
                .path = "/",
                .expires = std::nullopt};
}

Cookie with_domain(std::optional<std::string> domain) {
  Cookie c = good();
  c.domain = std::move(domain);
  return c;
}
// Nothing stands for a missing path, which counts as "/". The cases expect an empty path to take
// part as well, whereas a missing or empty domain keeps a cookie out.
Cookie with_path(std::optional<std::string> path) {
  Cookie c = good();
  c.path = std::move(path);
  return c;
}
Cookie with_expiry(std::optional<std::int64_t> expires) {
  Cookie c = good();
  c.expires = expires;
  return c;
}

// The result has three forms that the tests must keep apart: pairs, the empty text when no cookie
// takes part, and nothing when two cookies conflict.
std::optional<std::string> header_of(std::vector<Cookie> cookies) {
  return cookie_header(cookies, kNow, test_hosts());
}

struct OneCookieCase {
  std::string label;
  Cookie cookie;
  bool takes_part;
};

// Each cookie is tried alone, so its own fields decide the result and no conflict can arise. For
// example "..APP.Kestrin.Test" loses its dots, is lowered to "app.kestrin.test" and matches the
// app host. The path "/api" matches because a "/" follows it in /api/v1/web/, while "/ap" stops in
// the middle of a segment.
TEST(CookieHeader, DecidesWhichCookiesTakePart) {
  const OneCookieCase cases[] = {
      {"app host", good(), true},
      // Domain: leading dots removed, ASCII letters lowered, then app or root host exactly.
      {"root host", with_domain("kestrin.test"), true},
      {"leading dot", with_domain(".app.kestrin.test"), true},
      {"leading dots, upper case", with_domain("..APP.Kestrin.Test"), true},
      {"root host with dot", with_domain(".kestrin.test"), true},
      {"no domain", with_domain(std::nullopt), false},
      {"empty domain", with_domain(""), false},
      {"only dots", with_domain("..."), false},
      {"subdomain of the app host", with_domain("sub.app.kestrin.test"), false},
      {"another service host", with_domain("api.kestrin.test"), false},
      {"parent of the app host", with_domain("test"), false},
      {"other host", with_domain("evil.test"), false},
      {"trailing dot", with_domain("app.kestrin.test."), false},
      {"inner dot run", with_domain("app..kestrin.test"), false},
      {"non-ASCII capital is not lowered", with_domain("app.kestr\u0130n.test"), false},
      // Expiry: strictly later than now.
      {"session cookie", with_expiry(std::nullopt), true},
      {"expires in a second", with_expiry(kNow + 1), true},
      {"expires now", with_expiry(kNow), false},
      {"expired a second ago", with_expiry(kNow - 1), false},
      {"expired long ago", with_expiry(0), false},
      // Path: "/" and the prefixes of /api/v1/web/ at a segment boundary.
      {"no path", with_path(std::nullopt), true},
      {"root path", with_path("/"), true},
      {"empty path", with_path(""), true},
      {"/api", with_path("/api"), true},
      {"/api/", with_path("/api/"), true},
      {"/api/v1", with_path("/api/v1"), true},
      {"/api/v1/web", with_path("/api/v1/web"), true},
      {"/api/v1/web/", with_path("/api/v1/web/"), true},
      {"/api/v1/web//", with_path("/api/v1/web//"), true},
      {"//", with_path("//"), true},
      {"/ap", with_path("/ap"), false},
      {"/api/v2", with_path("/api/v2"), false},
      {"/api/v1/we", with_path("/api/v1/we"), false},
      {"/api/v1/web/x", with_path("/api/v1/web/x"), false},
      {"/api/v1/webx", with_path("/api/v1/webx"), false},
      {"/app", with_path("/app"), false},
      {"/API", with_path("/API"), false},
      {"api", with_path("api"), false},
      // Name: no control character, ";" or "=".
      {"empty name", good("", "v"), true},
      {"space in name", good("a b", "v"), true},
      {"no-break space in name", good("a\u00a0b", "v"), true},
      {"non-ASCII name", good("\u00e9", "v"), true},
      {"name with unit separator", good("a\x1f", "v"), false},
      {"name with NUL", good(std::string("a\0", 2), "v"), false},
      {"name with DEL", good("a\x7f", "v"), false},
      {"name with U+0080", good("a\u0080", "v"), false},
      {"name with U+009F", good("a\u009f", "v"), false},
      {"name with ;", good("a;b", "v"), false},
      {"name with =", good("a=b", "v"), false},
      {"ill-formed name", good("a\xff", "v"), false},
      // Value: no control character or ";"; "=" and spaces are fine.
      {"empty value", good("n", ""), true},
      {"= in value", good("n", "a=b=="), true},
      {"spaces in value", good("n", " a b "), true},
      {"non-ASCII value", good("n", "\u20ac\U0001F600"), true},
      {"value with ;", good("n", "a;b"), false},
      {"value with tab", good("n", "a\tb"), false},
      {"value with NUL", good("n", std::string("a\0", 2)), false},
      {"value with DEL", good("n", "\x7f"), false},
      {"value with NEL", good("n", "\u0085"), false},
      {"value with U+00A0", good("n", "\u00a0"), true},
      {"ill-formed value", good("n", "\xc3"), false},
      {"surrogate in value", good("n", "\xed\xa0\x80"), false},
  };
  for (const auto& c : cases) {
    // A cookie that is left out must give the empty text; nothing would not compare equal to it,
    // so a refusal is not mistaken for a skip. An empty name still gives a pair, "=v".
    const auto expected = c.takes_part ? c.cookie.name + "=" + c.cookie.value : std::string();
    EXPECT_EQ(header_of({c.cookie}), expected) << c.label;
  }
}

// The cookies are passed out of order, so the expected text can only come from sorting. In the
// first case they also differ in domain and path, which must not affect the order.
TEST(CookieHeader, SortsByNameInByteOrderAndJoinsWithSemicolonSpace) {
  Cookie b = good("b", "2");
  Cookie a = good("a", "1");
  a.domain = "kestrin.test";
  a.path = "/api/v1/web";
  EXPECT_EQ(header_of({b, a}), "a=1; b=2");

  // Byte order: upper case before "_" before lower case before non-ASCII; "" first.
  EXPECT_EQ(header_of({good("\u00e9", "5"), good("b", "4"), good("_", "3"), good("B", "2"),
                       good("", "1"), good("ab", "6")}),
            "=1; B=2; _=3; ab=6; b=4; \u00e9=5");
}

// An empty list and a list whose cookies are all skipped give the same empty text, one cookie
// failing on domain, one on expiry and one on path.
TEST(CookieHeader, EmptyWhenNothingTakesPart) {
  EXPECT_EQ(header_of({}), std::string());
  EXPECT_EQ(header_of({with_domain("evil.test"), with_expiry(kNow), with_path("/app")}),
            std::string());
}

// The two cookies differ in domain as well as value, yet they still conflict: only name and value
// count once a cookie takes part.
TEST(CookieHeader, ConflictingValuesGiveNoHeader) {
  Cookie a1 = good("a", "1");
  Cookie a2 = good("a", "2");
  a2.domain = "kestrin.test";
  EXPECT_EQ(header_of({a1, a2}), std::nullopt);
  // The conflicting pair is kept apart by another cookie and comes in the opposite order, so
  // neither position nor adjacency in the input may matter.
  EXPECT_EQ(header_of({good("z", "0"), a2, good("b", "0"), a1}), std::nullopt);
  // An empty name is a name like any other, and an empty value differs from "x".
  EXPECT_EQ(header_of({good("", ""), good("", "x")}), std::nullopt);

  // The same pair twice is one pair.
  EXPECT_EQ(header_of({a1, a1, good("b", "2")}), "a=1; b=2");

  // A cookie that does not take part cannot conflict.
  Cookie skipped = good("a", "2");
  // The path alone rules this cookie out, so its different value for "a" must be ignored.
  skipped.path = "/app";
  EXPECT_EQ(header_of({a1, skipped}), "a=1");
  // Here the ";" in the value rules the cookie out, which shows that values are checked before
  // conflicts are looked for.
  skipped = good("a", "2;");
  EXPECT_EQ(header_of({a1, skipped}), "a=1");
}

// Both host names are replaced, so the default cookie's domain, app.kestrin.test, no longer
// matches either of them.
TEST(CookieHeader, ComparesAgainstTheGivenHosts) {
  Hosts hosts = test_hosts();
  hosts.app = "app.other.test";
  hosts.root = "other.test";
  Cookie c = good();
  EXPECT_EQ(cookie_header(std::span(&c, 1), kNow, hosts), std::string());
  // Matches the new root host after the leading dot is removed and the capitals are lowered.
  c.domain = ".OTHER.test";
  EXPECT_EQ(cookie_header(std::span(&c, 1), kNow, hosts), "n=v");
}

}  // namespace
}  // namespace kestrin::policy
