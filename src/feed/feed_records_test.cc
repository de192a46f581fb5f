/*
 * Checks that the feed, delivery state and permission owner readers accept exactly the JSON they
 * should, and that the two writers produce text those readers take back unchanged. Table tests
 * pass each text to a reader and compare either the parsed fields or the exact error, so a
 * rejection for the wrong reason also fails. The general JSON rules are tested once through the
 * delivery state; the feed and owner tests add what is particular to their shapes. The last tests
 * drive json::Record directly to pin how it keeps an error across calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>

#include "base/strict_json.h"
#include "feed/records.h"

namespace kestrin::feed {

// Gives GoogleTest a printer for the error, so that a failed comparison can show the text from
// to_string.
void PrintTo(ReadError e, std::ostream* os) { *os << to_string(e); }

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A text that must be read, with the values expected from it. `seen` is a set, so neither the
// order nor the repetition of ids in the text affects the comparison.
struct ValidCase {
  const char* name;
  std::string text;
  std::uint64_t owner;
  std::uint64_t cursor;
  std::unordered_set<std::string> seen;
};

// A text that must be refused, with the one error expected for it. The delivery state, feed and
// owner tests all use it, each with its own reader.
struct InvalidCase {
  const char* name;
  std::string text;
  ReadError error;
};

// The reading rules, exercised through delivery.json, the record with the most field kinds.
TEST(StrictReading, AcceptsDocumentsThatFollowTheRules) {
  const ValidCase cases[] = {
      {"plain", R"({"owner":5,"cursor":9,"seen":[]})", 5, 9, {}},
      {"unknown key", R"({"owner":5,"cursor":9,"seen":[],"extra":1})", 5, 9, {}},
      {"unknown keys with nested values, skipped unread",
       R"({"a":{"b":[1,-1,1.5,1e300,null,{"c":"d","c":"d"}]},"owner":5,"x":[[[]]],)"
       R"("cursor":9,"seen":[],"z":-0})",
       5,
       9,
       {}},
      {"keys in any order", R"({"seen":["a"],"cursor":1,"owner":2})", 2, 1, {"a"}},
      {"limits of the unsigned range",
       R"({"owner":18446744073709551615,"cursor":0,"seen":[]})",
       UINT64_MAX,
       0,
       {}},
      {"whitespace around and inside",
       " \t\r\n{ \"owner\" : 1 ,\n\"cursor\":2,\"seen\":[ ] }\n\t ",
       1,
       2,
       {}},
      {"escaped key", R"({"\u006fwner":3,"cursor":4,"seen":[]})", 3, 4, {}},
      {"escapes decoded",
       R"({"owner":1,"cursor":1,"seen":["a\"b","\\","\/","\u00e9","\ud83d\ude00","\n\t","\u0000"]})",
       1,
       1,
       {"a\"b", "\\", "/", "\xC3\xA9", "\xF0\x9F\x98\x80", "\n\t", std::string(1, '\0')}},
      {"raw UTF-8",
       "{\"owner\":1,\"cursor\":1,\"seen\":[\"\xC3\xA9\xE2\x82\xAC\"]}",
       1,
       1,
       {"\xC3\xA9\xE2\x82\xAC"}},
      {"repeated ids collapse",
       R"({"owner":1,"cursor":1,"seen":["a","b","a","a"]})",
       1,
       1,
       {"a", "b"}},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = read_delivery_state(c.text);
    // A failed ASSERT leaves the whole test, so the fields below are not read from a missing
    // state; the later cases do not run either.
    ASSERT_TRUE(state.has_value()) << to_string(state.error());
    EXPECT_EQ(state->owner, c.owner);
    EXPECT_EQ(state->cursor, c.cursor);
    EXPECT_EQ(state->seen, c.seen);
  }
}

TEST(StrictReading, RejectsDocumentsThatBreakTheRules) {
  // A valid document that many cases spoil in one place, by adding text before or after it.
  // `ok.substr(1)` drops the opening brace so that another key can be put in front.
  const std::string ok = R"({"owner":5,"cursor":9,"seen":[]})";
  // The expected error depends on the stage that fails. Text that is not one JSON value is
  // malformed even when the bad bytes sit under an unknown key. A number field is judged by how it
  // is written, so 1.0, 1e2 and -0 are wrong_type although their values are whole.
  // 18446744073709551616 is 2^64, one more than the field can hold, and is also wrong_type rather
  // than being wrapped or clamped. A misspelt key such as "Owner" counts as unknown, which leaves
  // the real one missing.
  const InvalidCase cases[] = {
      // Not one well-formed JSON value.
      {"empty", "", ReadError::malformed},
      {"only whitespace", " \n", ReadError::malformed},
      {"byte order mark", "\xEF\xBB\xBF" + ok, ReadError::malformed},
      {"trailing garbage", ok + "x", ReadError::malformed},
      {"second value", ok + ok, ReadError::malformed},
      {"trailing NUL", ok + std::string(1, '\0'), ReadError::malformed},
      {"NUL before garbage", ok + std::string(1, '\0') + "x", ReadError::malformed},
      {"raw NUL in a string",
       "{\"owner\":5,\"cursor\":9,\"seen\":[\"a" + std::string(1, '\0') + "\"]}",
       ReadError::malformed},
      {"non-JSON whitespace", ok + "\v", ReadError::malformed},
      {"comment", ok + "//", ReadError::malformed},
      {"trailing comma", R"({"owner":5,"cursor":9,"seen":[],})", ReadError::malformed},
      {"truncated", R"({"owner":5,"cursor":9,"seen":[)", ReadError::malformed},
      {"leading zero", R"({"owner":05,"cursor":9,"seen":[]})", ReadError::malformed},
      {"plus sign", R"({"owner":+5,"cursor":9,"seen":[]})", ReadError::malformed},
      {"single quotes", R"({'owner':5,"cursor":9,"seen":[]})", ReadError::malformed},
      {"invalid UTF-8", "{\"owner\":5,\"cursor\":9,\"seen\":[\"\xFF\"]}", ReadError::malformed},
      {"overlong UTF-8", "{\"owner\":5,\"cursor\":9,\"seen\":[\"\xC0\xAF\"]}",
       ReadError::malformed},
      {"UTF-8 surrogate", "{\"owner\":5,\"cursor\":9,\"seen\":[\"\xED\xA0\x80\"]}",
       ReadError::malformed},
      {"lone surrogate escape", R"({"owner":5,"cursor":9,"seen":["\ud800"]})",
       ReadError::malformed},
      {"raw control character", "{\"owner\":5,\"cursor\":9,\"seen\":[\"a\nb\"]}",
       ReadError::malformed},
      {"invalid UTF-8 in an unknown key's value", "{\"x\":\"\x80\"," + ok.substr(1),
       ReadError::malformed},
      // Keys.
      {"known key twice", R"({"owner":5,"cursor":9,"seen":[],"owner":5})",
       ReadError::duplicate_key},
      {"unknown key twice", R"({"x":1,"owner":5,"cursor":9,"seen":[],"x":1})",
       ReadError::duplicate_key},
      {"key twice through an escape", R"({"owner":5,"cursor":9,"seen":[],"\u006fwner":5})",
       ReadError::duplicate_key},
      {"seen missing", R"({"owner":5,"cursor":9})", ReadError::missing_key},
      {"owner missing", R"({"cursor":9,"seen":[]})", ReadError::missing_key},
      {"key of another case", R"({"Owner":5,"cursor":9,"seen":[]})", ReadError::missing_key},
      {"key with a trailing space", R"({"owner ":5,"cursor":9,"seen":[]})", ReadError::missing_key},
      // Unsigned 64-bit fields.
      {"one past the unsigned range", R"({"owner":18446744073709551616,"cursor":9,"seen":[]})",
       ReadError::wrong_type},
      {"far past the unsigned range",
       R"({"owner":99999999999999999999999999,"cursor":9,"seen":[]})", ReadError::wrong_type},
      {"negative", R"({"owner":5,"cursor":-1,"seen":[]})", ReadError::wrong_type},
      {"minus zero", R"({"owner":5,"cursor":-0,"seen":[]})", ReadError::wrong_type},
      {"fraction", R"({"owner":5,"cursor":1.0,"seen":[]})", ReadError::wrong_type},
      {"exponent", R"({"owner":5,"cursor":1e2,"seen":[]})", ReadError::wrong_type},
      {"zero exponent", R"({"owner":5,"cursor":0e0,"seen":[]})", ReadError::wrong_type},
      {"quoted number", R"({"owner":5,"cursor":"9","seen":[]})", ReadError::wrong_type},
      {"null number", R"({"owner":null,"cursor":9,"seen":[]})", ReadError::wrong_type},
      {"boolean number", R"({"owner":true,"cursor":9,"seen":[]})", ReadError::wrong_type},
      // Texts and arrays.
      {"seen null", R"({"owner":5,"cursor":9,"seen":null})", ReadError::wrong_type},
      {"seen an object", R"({"owner":5,"cursor":9,"seen":{}})", ReadError::wrong_type},
      {"null id", R"({"owner":5,"cursor":9,"seen":["a",null]})", ReadError::wrong_type},
      {"numeric id", R"({"owner":5,"cursor":9,"seen":[1]})", ReadError::wrong_type},
      {"nested id", R"({"owner":5,"cursor":9,"seen":[["a"]]})", ReadError::wrong_type},
      // The document itself.
      {"array document", "[]", ReadError::wrong_type},
      {"string document", R"("owner")", ReadError::wrong_type},
      {"null document", "null", ReadError::wrong_type},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = read_delivery_state(c.text);
    // error() has a meaning only when there is no value, so this has to stop the test before the
    // comparison.
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), c.error);
  }
}

// Nesting deeper than any call stack allows must neither crash the parser nor the teardown
// of the parsed value.
TEST(StrictReading, SkipsDeeplyNestedUnknownValues) {
  constexpr std::size_t kDepth = 200'000;
  // Balanced brackets make one valid value of 200,000 arrays inside each other, 400,000 bytes
  // long.
  const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  // The deep value comes before the known keys, so reading `cursor` correctly shows that parsing
  // went on properly after it.
  const auto state =
      read_delivery_state(R"({"deep":)" + nested + R"(,"owner":1,"cursor":2,"seen":[]})");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->cursor, 2u);

  // Without the closing brackets the input ends at the deepest level, so the failure path must
  // also cope with every array still open.
  EXPECT_EQ(read_delivery_state(std::string(kDepth, '[')).error(), ReadError::malformed);
}

TEST(DeliveryStateFile, WritesCompactTextInKeyOrder) {
  // A default state is written in full: zeros and an empty array rather than left-out keys, which
  // the reader would refuse as missing.
  EXPECT_EQ(write_delivery_state(DeliveryState{}), R"({"owner":0,"cursor":0,"seen":[]})");
  // `seen` has no order of its own, so the writer sorts the ids: "b" and "a" come out as "a","b".
  // Equal states therefore give identical text.
  EXPECT_EQ(write_delivery_state({.owner = 18446744073709551615u, .cursor = 9, .seen = {"b", "a"}}),
            R"({"owner":18446744073709551615,"cursor":9,"seen":["a","b"]})");
  EXPECT_EQ(write_delivery_state({.owner = 1, .cursor = 2, .seen = {"q\"b\\s\x01\x1f\n\x7f/"}}),
            R"({"owner":1,"cursor":2,"seen":["q\"b\\s\u0001\u001f\n)"
            "\x7f"
            R"(/"]})");
}

TEST(DeliveryStateFile, RoundTrips) {
  // The ids cover the characters that need escaping, a NUL, non-ASCII text and the empty string.
  // The file format allows an empty id, although `pending` never returns an event that has one.
  const DeliveryState states[] = {
      {},
      {.owner = 5, .cursor = 9, .seen = {}},
      {.owner = UINT64_MAX,
       .cursor = UINT64_MAX,
       .seen = {"", "e1", "quote\"", "back\\slash", "\b\f\n\r\t", std::string(1, '\0'), "\x1f\x7f",
                "\xC3\xA9\xF0\x9F\x98\x80", std::string(200, 'x')}},
  };
  for (const DeliveryState& state : states) {
    const std::string text = write_delivery_state(state);
    SCOPED_TRACE(text);
    const auto back = read_delivery_state(text);
    ASSERT_TRUE(back.has_value()) << to_string(back.error());
    EXPECT_EQ(*back, state);
    // Comparing the text as well as the state shows that the order of ids does not depend on how
    // the set was filled.
    EXPECT_EQ(write_delivery_state(*back), text);
  }
}

TEST(FeedReading, ReadsAPage) {
  // The page mixes in what a reader must tolerate: unknown keys at both levels, whitespace, and a
  // second event with its keys in a different order.
  const auto feed = read_feed(R"({
    "ownerId": 18446744073709551615,
    "cursor": 17,
    "next": {"ignored": [1, 2.5, null]},
    "events": [
      {"id": "e1", "title": "Booking", "body": "New request", "url": "/app/requests/1"},
      {"url": "https://app.kestrin.test/app", "body": "", "title": "caf\u00e9 \"x\"",
       "id": "E1", "kind": 3}
    ]
  })");
  ASSERT_TRUE(feed.has_value()) << to_string(feed.error());
  EXPECT_EQ(feed->owner_id, UINT64_MAX);
  EXPECT_EQ(feed->cursor, 17u);
  // ElementsAre also checks the order, so events must stay as the page lists them. Ids "e1" and
  // "E1" are different, an empty body is kept, and both urls are returned as written, one relative
  // and one absolute.
  EXPECT_THAT(feed->events,
              ElementsAre(Event{"e1", "Booking", "New request", "/app/requests/1"},
                          Event{"E1", "caf\xC3\xA9 \"x\"", "", "https://app.kestrin.test/app"}));

  // A page without events is a success and not an error, and 0 is an acceptable owner and cursor.
  const auto empty = read_feed(R"({"ownerId":0,"cursor":0,"events":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->events.empty());
}

TEST(FeedReading, OneBadPartRejectsThePage) {
  // A valid event that some cases put in front of the bad part, so the reader has already accepted
  // one event when it meets the fault. The whole page must still be refused, with no partial list.
  const std::string event = R"({"id":"e1","title":"t","body":"b","url":"/app/x"})";
  // Wraps the given event texts in an otherwise valid page, so the events are the only possible
  // cause of an error.
  const auto page = [](const std::string& events) {
    return R"({"ownerId":1,"cursor":2,"events":[)" + events + "]}";
  };
  // The rules of the top level apply inside each event too: a missing `url` or a repeated `body`
  // in one event gives the same error as it would for a page key. "ownerid" is skipped as unknown,
  // so the error is missing_key for `ownerId`.
  const InvalidCase cases[] = {
      {"events missing", R"({"ownerId":1,"cursor":2})", ReadError::missing_key},
      {"ownerId a string", R"({"ownerId":"1","cursor":2,"events":[]})", ReadError::wrong_type},
      {"ownerid in another case", R"({"ownerid":1,"cursor":2,"events":[]})",
       ReadError::missing_key},
      {"cursor negative", R"({"ownerId":1,"cursor":-2,"events":[]})", ReadError::wrong_type},
      {"events an object", R"({"ownerId":1,"cursor":2,"events":{}})", ReadError::wrong_type},
      {"events null", R"({"ownerId":1,"cursor":2,"events":null})", ReadError::wrong_type},
      {"event a string", page(event + R"(,"e2")"), ReadError::wrong_type},
      {"numeric id in the last event",
       page(event + R"(,{"id":2,"title":"t","body":"b","url":"/app/x"})"), ReadError::wrong_type},
      {"null title", page(R"({"id":"e1","title":null,"body":"b","url":"/app/x"})"),
       ReadError::wrong_type},
      {"url missing", page(R"({"id":"e1","title":"t","body":"b"})"), ReadError::missing_key},
      {"body twice", page(R"({"id":"e1","title":"t","body":"b","url":"/app/x","body":"b"})"),
       ReadError::duplicate_key},
      {"events twice", R"({"ownerId":1,"cursor":2,"events":[],"events":[]})",
       ReadError::duplicate_key},
      {"trailing garbage", page(event) + ",", ReadError::malformed},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto feed = read_feed(c.text);
    ASSERT_FALSE(feed.has_value());
    EXPECT_EQ(feed.error(), c.error);
  }
}

TEST(PermissionOwnersFile, ReadsAnArrayOfUnsignedIntegers) {
  // The second 42 collapses into the first because the result is a set, and the largest 64-bit
  // value and 0 are both valid owners.
  const auto owners = read_permission_owners(" [42,7,42,18446744073709551615,0] ");
  ASSERT_TRUE(owners.has_value());
  EXPECT_EQ(*owners, (std::set<std::uint64_t>{0, 7, 42, UINT64_MAX}));
  // The fallback {1} differs from the expected empty set, so a failed read cannot pass as an empty
  // one.
  EXPECT_EQ(read_permission_owners("[]").value_or(std::set<std::uint64_t>{1}),
            std::set<std::uint64_t>{});

  // One bad element refuses the whole array: "[1,-1]" does not yield the owner 1. An empty file is
  // malformed and is not taken as an empty set, which must be written as "[]".
  const InvalidCase cases[] = {
      {"object", R"({"owners":[1]})", ReadError::wrong_type},
      {"number", "42", ReadError::wrong_type},
      {"negative", "[1,-1]", ReadError::wrong_type},
      {"fraction", "[1.0]", ReadError::wrong_type},
      {"too large", "[18446744073709551616]", ReadError::wrong_type},
      {"quoted", R"(["7"])", ReadError::wrong_type},
      {"null", "[null]", ReadError::wrong_type},
      {"trailing comma", "[1,]", ReadError::malformed},
      {"empty file", "", ReadError::malformed},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_permission_owners(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(PermissionOwnersFile, WritesCompactAndRoundTrips) {
  EXPECT_EQ(write_permission_owners({}), "[]");
  const std::set<std::uint64_t> owners{42, 7, UINT64_MAX};
  // Owners are written in numeric order. Sorted as text, 18446744073709551615 would come first and
  // 42 before 7.
  EXPECT_EQ(write_permission_owners(owners), "[7,42,18446744073709551615]");
  // The fallback is an empty set, which is not equal to `owners`, so a failed read shows up here
  // as a mismatch.
  EXPECT_EQ(
      read_permission_owners(write_permission_owners(owners)).value_or(std::set<std::uint64_t>{}),
      owners);
}

// The record reader on its own, for properties the files above do not reach.
TEST(StrictRecord, KeepsTheFirstFailure) {
  auto doc = json::parse(R"({"a":"x","b":1})");
  ASSERT_TRUE(doc.has_value());
  json::Record r(*doc);
  // Both targets start with values the document does not contain, so any write to them would be
  // noticed.
  std::uint64_t number = 77;
  std::string text = "unchanged";
  r.u64("a", number);  // wrong type
  r.text("zz", text);  // would be missing
  r.text("a", text);   // would succeed
  // The missing key "zz" would give missing_key on its own, but the error of the first failed call
  // stays.
  EXPECT_EQ(r.error(), ReadError::wrong_type);
  EXPECT_EQ(number, 77u);
  // "a" does hold the text "x", yet it is not read: after a failure, later calls leave their
  // targets alone. Callers can therefore read several fields in a row and check error() once at
  // the end, as decode_notification_id does.
  EXPECT_EQ(text, "unchanged");
}

TEST(StrictRecord, AnyAcceptsEveryType) {
  // `any` asks only whether the key is present. A JSON null therefore gives a non-null pointer,
  // and only an absent key gives nullptr.
  for (const char* value : {"null", "true", "-1", "1.5", "\"s\"", "[]", "{}", "7"}) {
    SCOPED_TRACE(value);
    auto doc = json::parse(std::string(R"({"v":)") + value + "}");
    ASSERT_TRUE(doc.has_value());
    json::Record r(*doc);
    // The present key has to be asked for first, since the absent one leaves an error in the
    // record. Each value gets a new record for the same reason.
    EXPECT_NE(r.any("v"), nullptr);
    EXPECT_EQ(r.any("w"), nullptr);
    EXPECT_EQ(r.error(), ReadError::missing_key);
  }
}

}  // namespace
}  // namespace kestrin::feed
