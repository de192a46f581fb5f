// Runs the web-platform-tests URL parsing cases (tests/data/urltestdata.json) through the parser.

#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"
#include "url/wpt_data.h"

namespace kestrin::url {
namespace {

using nlohmann::json;

// Runs each case object of the shared JSON data through the parser and compares the result with
// the attributes the case lists. A lookup helper returns a pointer into the JSON object, or null
// when a member is absent or not a string, so the JSON must outlive the pointer. The case check
// returns nothing on success and a description otherwise, which the test prints and counts.
const std::string* string_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Compares every expected attribute; returns a description of the first mismatch.
std::optional<std::string> check_case(const json& expected) {
  const std::string* input = string_member(expected, "input");
  if (input == nullptr) return "no input";
  const std::string* base_text = string_member(expected, "base");
  const auto failure = expected.find("failure");
  const bool must_fail = failure != expected.end() && failure->is_boolean() && failure->get<bool>();

  std::optional<Url> url;
  // A null or absent base selects the parse without one. With a base, the overload that parses it
  // first is used, so a bad base also satisfies a case that expects failure.
  if (base_text != nullptr) {
    url = Url::parse(*input, *base_text);
  } else {
    url = Url::parse(*input);
  }
  if (must_fail) {
    if (url) return "parsed, expected failure: " + url->href();
    return std::nullopt;
  }
  if (!url) return "failed to parse";

  const struct {
    const char* key;
    std::string actual;
  } fields[] = {
      {"href", url->href()},
      {"origin", url->origin()},
      {"protocol", url->protocol()},
      {"username", std::string(url->username())},
      {"password", std::string(url->password())},
      {"host", url->host()},
      {"hostname", std::string(url->hostname())},
      {"port", url->port() ? std::to_string(*url->port()) : ""},
      {"pathname", url->pathname()},
      {"search", url->search()},
      {"hash", url->hash()},
  };
  for (const auto& field : fields) {
    const std::string* want = string_member(expected, field.key);
    if (want == nullptr) continue;  // origin is absent for some cases
    if (*want != field.actual) {
      return std::string(field.key) + ": got \"" + field.actual + "\", want \"" + *want + "\"";
    }
  }
  return std::nullopt;
}

TEST(WptUrl, AllCasesMatch) {
  const json data = load_wpt_url_data(KESTRIN_TEST_DATA_DIR "/urltestdata.json");
  // Loading reports failure through a discarded value instead of an exception, so it is checked
  // before use.
  ASSERT_FALSE(data.is_discarded()) << "cannot read urltestdata.json";
  ASSERT_TRUE(data.is_array());

  int passed = 0;
  int failed = 0;
  for (const json& entry : data) {
    if (!entry.is_object()) continue;  // strings are comments
    const std::optional<std::string> problem = check_case(entry);
    if (!problem) {
      ++passed;
      continue;
    }
    ++failed;
    const std::string* input = string_member(entry, "input");
    const std::string* base = string_member(entry, "base");
    // Dumping as ASCII-only JSON keeps control and non-ASCII characters visible as escapes on one
    // line, and the replace handler prevents an exception on invalid UTF-8.
    std::cout << "FAIL input="
              << json(input ? *input : "").dump(-1, ' ', true, json::error_handler_t::replace)
              << " base="
              << (base ? json(*base).dump(-1, ' ', true, json::error_handler_t::replace) : "null")
              << ": " << *problem << "\n";
  }
  std::cout << "wpt-url: " << passed << " passed, " << failed << " failed\n";
  EXPECT_EQ(failed, 0);
  // Without the fixed total, a data file with entries missing could still pass.
  EXPECT_EQ(passed + failed, 869) << "the data file holds 869 cases";
}

}  // namespace
}  // namespace kestrin::url
