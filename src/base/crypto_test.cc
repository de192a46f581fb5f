/*
 * Checks the Base64url, SHA-256 and random helpers against fixed vectors where the result is
 * known, and by range and spread where it is random.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kestrin::crypto {
namespace {

TEST(Base64url, EncodesWithUrlSafeAlphabetAndNoPadding) {
  EXPECT_EQ(base64url_encode(std::string_view("")), "");
  EXPECT_EQ(base64url_encode(std::string_view("f")), "Zg");
  EXPECT_EQ(base64url_encode(std::string_view("fo")), "Zm8");
  EXPECT_EQ(base64url_encode(std::string_view("foo")), "Zm9v");
  // The bits of fb ff bf split into the six-bit values 62, 63, 62, 63, the two places where the
  // URL-safe alphabet differs from the standard one.
  EXPECT_EQ(base64url_encode(std::string_view("\xfb\xff\xbf", 3)), "-_-_");
}

TEST(Base64url, DecodesStrictly) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  // "Zg" and "Zh" differ only in the four spare bits after the single byte: zero in "g" (32), not
  // in "h" (33). Accepting both would give one value two spellings.
  const Case cases[] = {
      {"", std::string()},          {"Zg", std::string("f")},
      {"Zm9v", std::string("foo")}, {"-_-_", std::string("\xfb\xff\xbf", 3)},
      {"Zg==", std::nullopt},    // padding is not part of the form
      {"Zm9v+/", std::nullopt},  // standard alphabet
      {"Z", std::nullopt},       // impossible length
      {"Zm 9v", std::nullopt},   // white space
      {"Zh", std::nullopt},      // non-zero trailing bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Sha256, MatchesKnownDigest) {
  // SHA-256("abc"), FIPS 180-2 test vector.
  auto d = sha256("abc");
  EXPECT_EQ(base64url_encode(d), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(RandomToken, IsFortyThreeUrlSafeCharactersAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    // Each token carries 256 random bits, so a repeat among 100 of them points to a broken source,
    // not to chance.
    auto t = random_token();
    ASSERT_EQ(t.size(), 43u);
    EXPECT_EQ(
        t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
TEST(RandomBelow, StaysBelowItsBoundAndCoversIt) {
  EXPECT_EQ(random_below(0), 0u);
  EXPECT_EQ(random_below(1), 0u);
  std::vector<int> seen(6, 0);
  // 600 draws over 6 values average 100 each, so a value that never comes up is practically
  // impossible unless the range is wrong.
  for (int i = 0; i < 600; ++i) {
    const std::uint32_t n = random_below(6);
    ASSERT_LT(n, 6u);
    ++seen[n];
  }
  for (const int count : seen) EXPECT_GT(count, 0);
}

}  // namespace kestrin::crypto
