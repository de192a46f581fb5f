#include "base/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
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

TEST(Log, WarningsAreOneLineToo) {
  std::vector<std::string> lines;
  set_sink_for_testing([&](std::string_view text) { lines.emplace_back(text); });
  warning("update: install failed: ", "swap");
  set_sink_for_testing({});
  EXPECT_EQ(lines, std::vector<std::string>{"update: install failed: swap"});
}

TEST(LogDeathTest, WarningsAreWrittenWithoutTheDebugSwitch) {
  // Debug lines are silent without G_MESSAGES_DEBUG; warnings reach standard error anyway.
  EXPECT_EXIT(
      {
        ::unsetenv("G_MESSAGES_DEBUG");
        debug("a debug line");
        warning("update: the update could not be installed: ", 7);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "kestrin-WARNING.*update: the update could not be installed: 7");
}

}  // namespace
}  // namespace kestrin::log
