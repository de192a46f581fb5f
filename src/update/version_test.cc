/*
 * Checks parse_version, without_v, precedence and is_newer on literal texts. The parsing tests go
 * through tables of accepted and refused texts; the ordering tests use order(), which parses two
 * texts and ranks them, so they cover the parser as well.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::update {
namespace {

TEST(ParseVersion, ReadsEveryPart) {
  // "x-y" shows that only the first "-" starts the pre-release, and "007" that build identifiers
  // stay text.
  const auto v = parse_version("1.22.333-rc.1.x-y+build.007");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, "build.007");
}

TEST(ParseVersion, IgnoresLeadingVs) {
  EXPECT_EQ(parse_version("v1.2.3"), parse_version("1.2.3"));
  EXPECT_EQ(parse_version("vvv1.2.3-beta"), parse_version("1.2.3-beta"));
  EXPECT_EQ(without_v("vv0.2.0"), "0.2.0");
  EXPECT_EQ(without_v("vvv"), "");
  EXPECT_EQ(without_v("0.2.0v"), "0.2.0v");
}

TEST(ParseVersion, AcceptsOnlySemVer) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Several refusals follow from where the text is cut. "1.2.3+a+b" is cut at the first "+", which
  // leaves "a+b" with a character no identifier may hold; "-1.2.3" and "+1.2.3" leave an empty
  // core; "1.2.3-" leaves one empty identifier.
  const Case cases[] = {
      {"0.0.0", true},
      {"18446744073709551615.0.0", true},  // the largest 64-bit number
      {"1.0.0-0", true},
      {"1.0.0-0a", true},  // alphanumeric: a leading zero is fine
      {"1.0.0-alpha-1", true},
      {"1.0.0--", true},
      {"1.0.0+007", true},  // build identifiers may have leading zeros
      {"1.0.0-x+y", true},
      {"1.0.0+a-b.c", true},

      {"", false},
      {"v", false},
      {"1", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"18446744073709551616.0.0", false},  // one past 64 bits
      {"-1.2.3", false},
      {"+1.2.3", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-01", false},  // numeric pre-release identifier with a leading zero
      {"1.2.3-a..b", false},
      {"1.2.3-a.", false},
      {"1.2.3+a..b", false},
      {"1.2.3+a+b", false},
      {"1.2.3-a_b", false},
      {"1.2.3-ä", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"1.2.3\n", false},
      {"V1.2.3", false},  // only a lower-case v is dropped
      {"1.2.3v", false},
      {"1..3", false},
      {"a.b.c", false},
      {"1.2.x", false},
      {"1.2.3.", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << '"' << c.text << '"';
  }
}

TEST(ParseVersion, RefusesOverlongTexts) {
  // "1.2.3-" takes 6 characters, so the first text is exactly kMaxVersionLength long and the
  // second is one over.
  std::string pre(kMaxVersionLength - 6, 'a');
  EXPECT_TRUE(parse_version("1.2.3-" + pre));
  EXPECT_FALSE(parse_version("1.2.3-" + pre + "a"));
}

// Both texts must be valid versions, since the parsed values are dereferenced.
std::strong_ordering order(const char* a, const char* b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  EXPECT_TRUE(va && vb) << a << " " << b;
  return precedence(*va, *vb);
}

TEST(Precedence, FollowsSemVerOrder) {
  // Each version ranks strictly above every one before it.
  const char* ascending[] = {
      "0.0.1",
      "0.1.0",
      "0.1.3",
      "0.2.0-0",
      "0.2.0-alpha",
      "0.2.0-alpha.1",
      "0.2.0-alpha.beta",
      "0.2.0-beta",
      "0.2.0-beta.2",
      "0.2.0-beta.11",
      "0.2.0-rc.1",
      "0.2.0",
      "0.10.0",
      "1.0.0",
      "1.0.1",
      "2.0.0",
      "10.0.0",
      "18446744073709551615.0.0",
  };
  const std::size_t n = std::size(ascending);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // Comparing the indices gives the expected order directly, so all 324 pairs are checked:
      // both directions, and each version as equal to itself. Entries such as beta.2 before
      // beta.11 and 0.2.0 before 0.10.0 would fail if numbers were compared as text.
      EXPECT_EQ(order(ascending[i], ascending[j]), i <=> j)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(Precedence, ComparesPreReleaseIdentifiersByKind) {
  EXPECT_EQ(order("1.0.0-2", "1.0.0-10"), std::strong_ordering::less);  // numerically
  EXPECT_EQ(order("1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000"),
            std::strong_ordering::less);  // numerically beyond 64 bits
  EXPECT_EQ(order("1.0.0-10", "1.0.0-9a"), std::strong_ordering::less);  // numeric < alphanumeric
  // "B" is 66 and "a" is 97 in ASCII, so upper case ranks below lower case; ignoring case would
  // reverse this pair.
  EXPECT_EQ(order("1.0.0-B", "1.0.0-a"), std::strong_ordering::less);    // ASCII order
  EXPECT_EQ(order("1.0.0-a.b", "1.0.0-a"), std::strong_ordering::greater);
}

TEST(Precedence, IgnoresBuildMetadataAndVs) {
  EXPECT_EQ(order("1.0.0+a", "1.0.0+b"), std::strong_ordering::equal);
  EXPECT_EQ(order("1.0.0-rc.1+x", "1.0.0-rc.1"), std::strong_ordering::equal);
  EXPECT_EQ(order("v1.0.0", "1.0.0"), std::strong_ordering::equal);
  // A different build alone is no update, and neither is the same version; is_newer needs a
  // strictly higher rank.
  EXPECT_FALSE(is_newer(*parse_version("1.0.0+build.2"), *parse_version("1.0.0+build.1")));
  EXPECT_TRUE(is_newer(*parse_version("0.1.4"), *parse_version("0.1.3")));
  EXPECT_FALSE(is_newer(*parse_version("0.1.3"), *parse_version("0.1.3")));
  // A pre-release is not offered to someone who already runs its release.
  EXPECT_FALSE(is_newer(*parse_version("0.1.4-rc.1"), *parse_version("0.1.4")));
}

}  // namespace
}  // namespace kestrin::update
