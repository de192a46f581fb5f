/*
 * Exercises the click record first in memory and then through its JSON text. The in-memory test
 * covers order, replacement, the limit and the change of server. The file tests write records and
 * read them back, then feed hand-written texts to the reader, each paired with the entries
 * expected or with nothing when it must be refused. Sizes are built from the record's own
 * constants, so the limits can change without new numbers here.
 */
#include "policy/notification_clicks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::policy {
namespace {

using Entries = std::vector<std::pair<std::uint32_t, std::string>>;

// Copies the deque into a vector so that a whole record, order included, can be compared with a
// braced list.
Entries entries_of(const NotificationClicks& clicks) {
  return {clicks.entries.begin(), clicks.entries.end()};
}

TEST(NotificationClicks, RemembersTheNewestAndForgetsWhatTheServerClosed) {
  NotificationClicks clicks;
  clicks.remember(1, "a");
  clicks.remember(2, "b");
  clicks.remember(0, "not a notification");
  clicks.remember(1, "a again");  // a number given again is the newest
  EXPECT_EQ(entries_of(clicks), (Entries{{2, "b"}, {1, "a again"}}));
  ASSERT_NE(clicks.find(1), nullptr);
  EXPECT_EQ(*clicks.find(1), "a again");
  EXPECT_EQ(clicks.find(3), nullptr);
  EXPECT_TRUE(clicks.forget(2));
  // The first call erased the number, so the second finds nothing and reports false.
  EXPECT_FALSE(clicks.forget(2));
  EXPECT_EQ(clicks.find(2), nullptr);

  // Only number 1 is left at this point. The loop adds 1000 distinct numbers, 10 to 1009, which
  // makes 1001 entries, so exactly one has to go.
  for (std::uint32_t id = 10; id < 10 + NotificationClicks::kLimit; ++id) {
    std::string identifier = "n";
    identifier += std::to_string(id);
    clicks.remember(id, std::move(identifier));
  }
  EXPECT_EQ(clicks.entries.size(), NotificationClicks::kLimit);
  EXPECT_EQ(clicks.find(1), nullptr);  // the oldest went first
  EXPECT_NE(clicks.find(10), nullptr);

  // Another server's numbers are other notifications.
  clicks.server = "bus-1 :1.5";
  // The same name must leave the entries alone; otherwise each repeated report of the current
  // server would lose the record.
  EXPECT_FALSE(clicks.use_server("bus-1 :1.5"));
  EXPECT_EQ(clicks.entries.size(), NotificationClicks::kLimit);
  EXPECT_TRUE(clicks.use_server("bus-1 :1.9"));
  EXPECT_TRUE(clicks.entries.empty());
  EXPECT_EQ(clicks.server, "bus-1 :1.9");
}

TEST(NotificationClicksFile, WritesWhatReadingGivesBack) {
  NotificationClicks clicks;
  clicks.server = "0123abcd :1.42";
  clicks.remember(7, "eyJldmVudCI6ImUxIn0");
  // The quote, the backslash and the newline each need a JSON escape, so this entry tests the
  // escaping both ways. Its number is lower than the one before, which shows that entries are
  // written by age and not sorted.
  clicks.remember(3, "quote \" and \\ and \n");
  const std::string text = write_notification_clicks(clicks);
  EXPECT_EQ(text,
            "{\"server\":\"0123abcd :1.42\",\"clicks\":[{\"id\":7,\"identifier\":"
            "\"eyJldmVudCI6ImUxIn0\"},{\"id\":3,\"identifier\":\"quote \\\" and \\\\ and \\n\"}]}");
  const auto back = read_notification_clicks(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, clicks);
  // A default record has an empty server name, which the reader must accept, although it refuses
  // an empty identifier.
  const auto empty = read_notification_clicks(write_notification_clicks({}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, NotificationClicks{});

  // An identifier too long for the file stays out of it; the longest that fits is kept.
  NotificationClicks long_ones;
  // The entry that is left out comes first, so the text is valid JSON only if the next entry is
  // written without a leading comma.
  long_ones.remember(1, std::string(NotificationClicks::kMaxSavedIdentifierBytes + 1, 'x'));
  long_ones.remember(2, std::string(NotificationClicks::kMaxSavedIdentifierBytes, 'y'));
  const auto read = read_notification_clicks(write_notification_clicks(long_ones));
  ASSERT_TRUE(read);
  EXPECT_EQ(entries_of(*read),
            (Entries{{2, std::string(NotificationClicks::kMaxSavedIdentifierBytes, 'y')}}));

  // A full record of the longest identifiers (Base64url, so nothing is escaped) and the
  // largest numbers fits the file size the program reads.
  NotificationClicks full;
  full.server = std::string(200, 's');
  // The loop ends on the number of entries, not on the id. Counting down from 4294967295 keeps
  // every id at ten digits, the longest form. Around its identifier such an entry takes 33 bytes
  // and a comma, within the 64 that kMaxFileBytes allows for each.
  for (std::uint32_t id = 0xFFFFFFFFu; full.entries.size() < NotificationClicks::kLimit; --id) {
    full.remember(id, std::string(NotificationClicks::kMaxSavedIdentifierBytes, 'A'));
  }
  EXPECT_LE(write_notification_clicks(full).size(), NotificationClicks::kMaxFileBytes);
}

TEST(NotificationClicksFile, ReadsStrictlyAndRefusesAnyInvalidPart) {
  const std::string too_long(NotificationClicks::kMaxSavedIdentifierBytes + 1, 'x');
  std::string too_many = "{\"server\":\"s\",\"clicks\":[";
  // The ids run from 1 to 1001 and each entry is valid and distinct, so the count is the one
  // reason to refuse this text.
  for (std::size_t i = 1; i <= NotificationClicks::kLimit + 1; ++i) {
    if (i > 1) too_many += ",";
    too_many += "{\"id\":" + std::to_string(i) + ",\"identifier\":\"x\"}";
  }
  too_many += "]}";
  // The texts are std::string because some are assembled at run time. The one with a NUL is joined
  // from pieces, since a NUL inside a plain literal would end the text there.
  const struct {
    std::string_view label;
    std::string text;
    std::optional<Entries> expected;  // nothing: refused
  } cases[] = {
      {"empty list", R"({"server":"","clicks":[]})", Entries{}},
      {"two",
       R"({"server":"s","clicks":[{"id":1,"identifier":"a"},{"id":4294967295,)"
       R"("identifier":"b"}]})",
       Entries{{1, "a"}, {4294967295u, "b"}}},
      {"a number twice keeps the later",
       R"({"server":"s","clicks":[{"id":1,"identifier":"a"},)"
       R"({"id":2,"identifier":"b"},{"id":1,"identifier":"c"}]})",
       Entries{{2, "b"}, {1, "c"}}},
      {"unknown keys skipped",
       R"({"v":2,"server":"s","clicks":[{"id":1,"x":[],"identifier":"a"}]})", Entries{{1, "a"}}},
      {"not JSON", "server=s", std::nullopt},
      {"an array", "[]", std::nullopt},
      {"no server", R"({"clicks":[]})", std::nullopt},
      {"no clicks", R"({"server":"s"})", std::nullopt},
      {"server twice", R"({"server":"s","server":"t","clicks":[]})", std::nullopt},
      {"server a number", R"({"server":1,"clicks":[]})", std::nullopt},
      {"clicks an object", R"({"server":"s","clicks":{}})", std::nullopt},
      {"an entry not an object", R"({"server":"s","clicks":[1]})", std::nullopt},
      {"id 0", R"({"server":"s","clicks":[{"id":0,"identifier":"a"}]})", std::nullopt},
      {"id above 32 bits", R"({"server":"s","clicks":[{"id":4294967296,"identifier":"a"}]})",
       std::nullopt},
      {"id negative", R"({"server":"s","clicks":[{"id":-1,"identifier":"a"}]})", std::nullopt},
      {"id quoted", R"({"server":"s","clicks":[{"id":"1","identifier":"a"}]})", std::nullopt},
      {"id missing", R"({"server":"s","clicks":[{"identifier":"a"}]})", std::nullopt},
      {"identifier empty", R"({"server":"s","clicks":[{"id":1,"identifier":""}]})", std::nullopt},
      {"identifier a number", R"({"server":"s","clicks":[{"id":1,"identifier":1}]})", std::nullopt},
      {"identifier too long",
       R"({"server":"s","clicks":[{"id":1,"identifier":")" + too_long + "\"}]}", std::nullopt},
      {"more entries than kept", too_many, std::nullopt},
      {"trailing bytes", R"({"server":"s","clicks":[]} x)", std::nullopt},
      {"NUL", std::string(R"({"server":"s)") + '\0' + R"(","clicks":[]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto read = read_notification_clicks(c.text);
    // Comparing the two presence flags first means that below, a successful read guarantees an
    // expected list to dereference. A mismatch ends the test, and the trace names the case.
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(entries_of(*read), *c.expected);
    }
  }
}

}  // namespace
}  // namespace kestrin::policy
