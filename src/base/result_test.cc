/*
 * Covers Result with a value, with void and with a move-only type, using two small functions that
 * fail on odd numbers.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestrin {
namespace {

enum class Code { kBad, kWorse };

Result<int, Code> half(int n) {
  if (n % 2 != 0) return Err{Code::kBad};
  return n / 2;
}

Result<void, Code> check_even(int n) {
  // Only the error passes on; the int is dropped. For 5, half gives kBad and so does this
  // function.
  KESTRIN_RETURN_IF_ERROR(half(n));
  return {};
}

TEST(Result, CarriesValueOrError) {
  auto ok = half(8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 4);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), Code::kBad);
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, VoidResultPropagatesErrors) {
  EXPECT_TRUE(check_even(2));
  auto r = check_even(5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Code::kBad);
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<std::string>, Code> r = std::make_unique<std::string>("x");
  ASSERT_TRUE(r);
  // Calling value() on an rvalue picks the overload that can be moved from.
  std::unique_ptr<std::string> taken = std::move(r).value();
  EXPECT_EQ(*taken, "x");
}

}  // namespace
}  // namespace kestrin
