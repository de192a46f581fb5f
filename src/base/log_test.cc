#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::log {
namespace {

TEST(Log, JoinsItsPartsIntoOneLineAndHandsItToTheTestSink) {
  std::vector<std::string> lines;
  set_sink_for_testing([&](std::string_view text) { lines.emplace_back(text); });
  debug("feed: status ", 503, ", retry ", true);
  debug(std::string("delivery.json could not be written"));
  set_sink_for_testing({});
  debug("not seen");
  EXPECT_EQ(lines, (std::vector<std::string>{"feed: status 503, retry true",
                                             "delivery.json could not be written"}));
}

}  // namespace
}  // namespace kestrin::log
