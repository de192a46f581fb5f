/*
 * Checks parse_callback against a table of links, where a row holds the text and either the
 * expected callback or nothing for a refusal. The accepted links are built from generated tokens
 * of exact lengths, and the refused ones are mostly such a link with one thing changed, so that a
 * row exercises one rule. The rows follow the link's structure: keys and values, characters that
 * need decoding, the part before the query, and the query's length. Results are compared as whole
 * callbacks, so state, code and refusal must all agree.
 */
#include "signin/callback.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kestrin::signin {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in Callback's own
// namespace; inside the unnamed namespace below it would not be found.
void PrintTo(const Callback& c, std::ostream* os) {
  *os << "{state=" << c.state << " code=" << (c.code ? *c.code : "(none)")
      << " refused=" << c.refused << "}";
}

namespace {

// `n` characters of the URL-safe Base64 alphabet, starting at `offset` (so tokens differ).
std::string token(std::size_t n, std::size_t offset = 0) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The index wraps at the alphabet's 64 characters: token(3, 1) is "BCD", and token(128) is the
  // whole alphabet twice.
  for (std::size_t i = 0; i < n; ++i) out += kAlphabet[(i + offset) % kAlphabet.size()];
  return out;
}

// State and code have the same length here, so their offsets have to differ: the state begins with
// "B" and the code with "H", and a parser that swapped them would fail.
const std::string kState = token(43, 1);
const std::string kCode = token(43, 7);
// A std::string, because the rows join it with other strings by "+", which a string_view does not
// offer.
const std::string kPrefix(kCallbackPrefix);

std::optional<Callback> with_code(const std::string& state, const std::string& code) {
  return Callback{state, code, false};
}
std::optional<Callback> refusal(const std::string& state) {
  return Callback{state, std::nullopt, true};
}

struct Case {
  std::string name;
  std::string text;
  // Nothing means that the link must be refused.
  std::optional<Callback> expected;
};

TEST(ParseCallback, AcceptsOnlyTheOnePlainForm) {
  // This query is 6 + 43 + 6 + 43 = 98 bytes long; the padded queries below are built on it.
  const std::string state_code = "state=" + kState + "&code=" + kCode;
  const std::string longest = "state=" + token(128) + "&code=" + kCode;
  ASSERT_EQ(longest.size(), 183u);  // so the 300-byte bound never turns away a valid link
  // No valid query is longer than that, so a 300-byte query can only fail on its keys and a
  // 301-byte one fails on its length first; both must be refused.
  const std::string query300 = state_code + "&x=" + token(300 - state_code.size() - 3);
  // After the 98 bytes and the 3 of "&x=", the filler is 199 characters for the 300-byte query and
  // 200 for this one.
  const std::string query301 = state_code + "&x=" + token(301 - state_code.size() - 3);
  ASSERT_EQ(query300.size(), 300u);
  ASSERT_EQ(query301.size(), 301u);

  // Several refused values have a permitted length, so that the length check cannot hide the rule
  // meant: token(42) plus a dot is 43 characters, as a code should be. For "value with =", the
  // piece is split at its first "=", which leaves the second one in the value, outside the
  // alphabet. The NUL is appended as a counted string, since the literal "\0" would add nothing.
  const Case cases[] = {
      // Well-formed links.
      {"state then code", kPrefix + state_code, with_code(kState, kCode)},
      {"code then state", kPrefix + "code=" + kCode + "&state=" + kState, with_code(kState, kCode)},
      {"refusal", kPrefix + "state=" + kState + "&error=access_denied", refusal(kState)},
      {"refusal, error first", kPrefix + "error=access_denied&state=" + kState, refusal(kState)},
      {"state of 32", kPrefix + "state=" + token(32) + "&code=" + kCode,
       with_code(token(32), kCode)},
      {"state of 128", kPrefix + longest, with_code(token(128), kCode)},

      // Which keys, how often, which values.
      {"code and error", kPrefix + state_code + "&error=access_denied", std::nullopt},
      {"neither code nor error", kPrefix + "state=" + kState, std::nullopt},
      {"no state", kPrefix + "code=" + kCode, std::nullopt},
      {"repeated state", kPrefix + state_code + "&state=" + kState, std::nullopt},
      {"repeated code", kPrefix + state_code + "&code=" + kCode, std::nullopt},
      {"repeated error", kPrefix + "state=" + kState + "&error=access_denied&error=access_denied",
       std::nullopt},
      {"extra key iss", kPrefix + state_code + "&iss=https", std::nullopt},
      {"key in other case", kPrefix + "State=" + kState + "&code=" + kCode, std::nullopt},
      {"empty key", kPrefix + state_code + "&=x", std::nullopt},
      {"trailing &", kPrefix + state_code + "&", std::nullopt},
      {"leading &", kPrefix + "&" + state_code, std::nullopt},
      {"empty piece inside", kPrefix + "state=" + kState + "&&code=" + kCode, std::nullopt},
      {"piece without =", kPrefix + state_code + "&flag", std::nullopt},
      {"code of 42", kPrefix + "state=" + kState + "&code=" + token(42), std::nullopt},
      {"code of 44", kPrefix + "state=" + kState + "&code=" + token(44), std::nullopt},
      {"empty code", kPrefix + "state=" + kState + "&code=", std::nullopt},
      {"state of 31", kPrefix + "state=" + token(31) + "&code=" + kCode, std::nullopt},
      {"state of 129", kPrefix + "state=" + token(129) + "&code=" + kCode, std::nullopt},
      {"other error value", kPrefix + "state=" + kState + "&error=server_error", std::nullopt},
      {"error value in upper case", kPrefix + "state=" + kState + "&error=ACCESS_DENIED",
       std::nullopt},
      {"value with a dot", kPrefix + "state=" + kState + "&code=" + token(42) + ".", std::nullopt},
      {"value with =", kPrefix + "state=" + kState + "&code=" + token(42) + "=", std::nullopt},

      // Characters that would need decoding or end the query.
      {"percent escape in a value", kPrefix + "state=" + token(40) + "%41&code=" + kCode,
       std::nullopt},
      {"percent escape in a key", kPrefix + "st%61te=" + kState + "&code=" + kCode, std::nullopt},
      {"plus", kPrefix + "state=" + kState + "&code=" + token(42) + "+", std::nullopt},
      {"fragment", kPrefix + state_code + "#x", std::nullopt},
      {"empty fragment", kPrefix + state_code + "#", std::nullopt},
      {"tab in a key (the parser drops it)", kPrefix + "sta\tte=" + kState + "&code=" + kCode,
       std::nullopt},
      {"space in a key (the parser escapes it)", kPrefix + "sta te=" + kState + "&code=" + kCode,
       std::nullopt},
      {"NUL in a value", kPrefix + "state=" + kState + "&code=" + token(42) + std::string(1, '\0'),
       std::nullopt},

      // Everything before the query.
      {"upper-case scheme", "KESTRIN://auth/callback?" + state_code, std::nullopt},
      {"upper-case host", "kestrin://AUTH/callback?" + state_code, std::nullopt},
      {"other path", "kestrin://auth/callback/?" + state_code, std::nullopt},
      {"port", "kestrin://auth:1/callback?" + state_code, std::nullopt},
      {"empty port", "kestrin://auth:/callback?" + state_code, std::nullopt},
      {"user name", "kestrin://user@auth/callback?" + state_code, std::nullopt},
      {"user and password", "kestrin://user:pw@auth/callback?" + state_code, std::nullopt},
      {"open link", "kestrin://open/callback?" + state_code, std::nullopt},
      {"leading space", " " + kPrefix + state_code, std::nullopt},

      // Length of the query.
      {"300-byte query", kPrefix + query300, std::nullopt},
      {"301-byte query", kPrefix + query301, std::nullopt},
      {"empty query", kPrefix, std::nullopt},
      {"no query", std::string(kRedirectUri), std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // An EXPECT, so one wrong row does not keep the others from running; the name tells apart rows
    // whose texts look alike when printed.
    EXPECT_EQ(parse_callback(c.text), c.expected) << c.name << ": " << c.text;
  }
}

}  // namespace
}  // namespace kestrin::signin
