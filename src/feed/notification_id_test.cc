/*
 * Checks both directions of the notification identifier: the exact text it wraps, and which
 * identifiers decode back to a click. Encoding is compared with a fixed identifier and with the
 * JSON inside, then decoded again. Rejections are tested one layer at a time, first damaged
 * Base64url around good JSON, then well-encoded text whose JSON breaks a rule.
 */
#include "feed/notification_id.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/crypto.h"

namespace kestrin::feed {
namespace {

// The JSON text inside an identifier.
std::string inner_text(const std::string& id) {
  // The fallback is not JSON, so an identifier that fails to decode shows up as a plain mismatch
  // in the comparison.
  return crypto::base64url_decode(id).value_or("<not base64url>");
}

TEST(NativeNotificationId, MatchesTheKnownVector) {
  // The arguments come as owner, url, event id, but the text holds event, owner, url. Both strings
  // have to match, so swapping the url and the event id would be caught.
  const std::string id = native_notification_id(42, "/app/x", "e1");
  EXPECT_EQ(id, "eyJldmVudCI6ImUxIiwib3duZXIiOjQyLCJ1cmwiOiIvYXBwL3gifQ");
  EXPECT_EQ(inner_text(id), R"({"event":"e1","owner":42,"url":"/app/x"})");
}

TEST(NativeNotificationId, EscapesStringsAsJson) {
  struct Case {
    std::uint64_t owner;
    std::string url;
    std::string event;
    std::string json;
  };
  const Case cases[] = {
      {7, "/app/", "a\"b", R"({"event":"a\"b","owner":7,"url":"/app/"})"},
      {0, R"(/app/x?q="1"\)", R"(\)", R"({"event":"\\","owner":0,"url":"/app/x?q=\"1\"\\"})"},
      {UINT64_MAX, "/app/\n\t\x01\x1f", "\b\f\r",
       R"({"event":"\b\f\r","owner":18446744073709551615,"url":"/app/\n\t\u0001\u001f"})"},
      // Non-ASCII text, DEL and the solidus are written as they are.
      {1, "/app/caf\xC3\xA9/\x7f", "\xF0\x9F\x98\x80",
       "{\"event\":\"\xF0\x9F\x98\x80\",\"owner\":1,\"url\":\"/app/caf\xC3\xA9/\x7f\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string id = native_notification_id(c.owner, c.url, c.event);
    EXPECT_EQ(inner_text(id), c.json);
    // Rules out "+", "/" and "=", which standard Base64 could produce.
    EXPECT_EQ(
        id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    const auto click = decode_notification_id(id);
    ASSERT_TRUE(click.has_value());
    // The event id is not part of a click, so the round trip covers only the owner and the url.
    EXPECT_EQ(*click, (NotificationClick{c.owner, c.url}));
  }
}

TEST(DecodeNotificationId, RejectsIdentifiersThatAreNotUnpaddedBase64url) {
  const std::string good = native_notification_id(42, "/app/x", "e1");
  // The unchanged identifier must decode, or the rejections below would prove nothing about the
  // changes made to it.
  ASSERT_TRUE(decode_notification_id(good).has_value());
  // An encoding that uses both characters where the URL-safe alphabet differs from the
  // standard one.
  const std::string url_safe = native_notification_id(1, "/app/?>>?", "~?");
  // Without these characters the replacement below would change nothing, and `standard` would
  // still be a valid identifier.
  ASSERT_NE(url_safe.find('-'), std::string::npos);
  ASSERT_NE(url_safe.find('_'), std::string::npos);
  ASSERT_TRUE(decode_notification_id(url_safe).has_value());
  std::string standard = url_safe;
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }

  // `good` wraps 40 bytes, which take 54 characters. Two "=" would complete the last group of four
  // under standard padding, and they are still refused. Cutting one character leaves 53, one more
  // than a multiple of four, which no byte count produces. "smoke-test" uses only characters of
  // the URL-safe alphabet, so checking the characters alone would not turn it away.
  for (const std::string& id : {
           good + "==",  // standard padding
           good + "=",   // partial padding
           standard,     // the standard alphabet
           " " + good,   // whitespace
           good + "\n",
           good.substr(0, good.size() - 1),  // a length no encoding has
           std::string("smoke-test"),        // the self-check identifier
           std::string(""),
       }) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(decode_notification_id(id).has_value());
  }
}

TEST(DecodeNotificationId, ReadsOwnerAndUrlByTheStrictRules) {
  struct Case {
    const char* json;
    std::optional<NotificationClick> click;
  };
  // The owner must be written as a plain unsigned integer, so 42.0 and 4.2e1 are refused although
  // both equal 42. The url only has to be a string: an empty one and an address on another host
  // both decode, because judging the address is left to the caller.
  const Case cases[] = {
      {R"({"event":"e1","owner":42,"url":"/app/x"})", NotificationClick{42, "/app/x"}},
      {R"({"owner":42,"url":"/app/x"})", NotificationClick{42, "/app/x"}},
      {R"({"url":"/app/x","event":null,"owner":0})", NotificationClick{0, "/app/x"}},
      {R"({"event":{"any":[1,-2.5]},"owner":18446744073709551615,"url":""})",
       NotificationClick{UINT64_MAX, ""}},
      {R"( {"event":5,"owner":1,"url":"https:\/\/elsewhere.test\/","extra":true} )",
       NotificationClick{1, "https://elsewhere.test/"}},
      // The owner.
      {R"({"event":"e1","owner":42.0,"url":"/app/x"})", std::nullopt},
      {R"({"event":"e1","owner":4.2e1,"url":"/app/x"})", std::nullopt},
      {R"({"event":"e1","owner":-42,"url":"/app/x"})", std::nullopt},
      {R"({"event":"e1","owner":-0,"url":"/app/x"})", std::nullopt},
      {R"({"event":"e1","owner":"42","url":"/app/x"})", std::nullopt},
      {R"({"event":"e1","owner":18446744073709551616,"url":"/app/x"})", std::nullopt},
      {R"({"event":"e1","owner":null,"url":"/app/x"})", std::nullopt},
      {R"({"event":"e1","url":"/app/x"})", std::nullopt},
      {R"({"event":"e1","owner":42,"url":"/app/x","owner":42})", std::nullopt},
      // The url.
      {R"({"event":"e1","owner":42,"url":null})", std::nullopt},
      {R"({"event":"e1","owner":42,"url":["/app/x"]})", std::nullopt},
      {R"({"event":"e1","owner":42})", std::nullopt},
      // The document.
      {R"(["e1",42,"/app/x"])", std::nullopt},
      {R"("/app/x")", std::nullopt},
      {R"({"event":"e1","owner":42,"url":"/app/x"}x)", std::nullopt},
      {"\xEF\xBB\xBF{\"event\":\"e1\",\"owner\":42,\"url\":\"/app/x\"}", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The text is encoded correctly here, so a rejection can only come from the JSON rules.
    EXPECT_EQ(decode_notification_id(crypto::base64url_encode(c.json)), c.click);
  }
}

}  // namespace
}  // namespace kestrin::feed
