/*
 * Checks how Record treats absent members, members of the wrong type and documents that are not
 * objects. Each test parses a short literal and keeps the document alive while records refer to
 * it. As the first failure sticks, the order of the reads matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/strict_json.h"

namespace kestrin::json {
namespace {

TEST(RecordOptionalText, TakesAbsenceButNotAWrongType) {
  auto doc = parse(R"({"a":"x","n":null,"o":{"k":1}})");
  ASSERT_TRUE(doc);
  std::optional<std::string> a;
  std::optional<std::string> missing;
  Record r(*doc);
  r.optional_text("a", a);
  r.optional_text("missing", missing);
  EXPECT_FALSE(r.error());
  EXPECT_EQ(a, "x");
  EXPECT_FALSE(missing);

  // A null member is present, so it counts as a wrong type and not as absence.
  std::optional<std::string> n;
  r.optional_text("n", n);
  EXPECT_EQ(r.error(), ReadError::wrong_type);
  EXPECT_FALSE(n);
}

TEST(RecordObject, ReturnsObjectsOnly) {
  auto doc = parse(R"({"o":{"k":1},"a":[]})");
  ASSERT_TRUE(doc);
  Record r(*doc);
  const Value* o = r.object("o");
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->is_object());
  EXPECT_TRUE(r.has("a"));
  EXPECT_FALSE(r.has("missing"));
  EXPECT_EQ(r.object("a"), nullptr);
  EXPECT_EQ(r.error(), ReadError::wrong_type);

  // The first record already holds wrong_type, so seeing missing_key takes a new one.
  Record missing(*doc);
  EXPECT_EQ(missing.object("missing"), nullptr);
  EXPECT_EQ(missing.error(), ReadError::missing_key);
}

TEST(RecordHas, RecordsNothingAndSeesNoKeysInANonObject) {
  auto doc = parse("[1]");
  ASSERT_TRUE(doc);
  Record r(*doc);
  EXPECT_FALSE(r.has("0"));
  EXPECT_EQ(r.error(), ReadError::wrong_type);  // from the constructor, not from has()
}

}  // namespace
}  // namespace kestrin::json
