/*
 * Checks the exact text of the window report by comparing whole JSON strings, so key order,
 * spacing and nulls all count. The cases go from an absent window through one with nothing known
 * to a full report, which is then copied to test an empty monitor list.
 */
#include "app/diagnostics.h"

#include <gtest/gtest.h>

namespace kestrin::app {
namespace {

TEST(WindowReportJson, WritesCompactJsonWithSortedKeysAndNullsForWhatCouldNotBeAsked) {
  EXPECT_EQ(window_report_json(WindowReport{}), R"({"present":false})");

  // Nothing else is reported for an absent window, whatever the record holds.
  WindowReport absent;
  // present is still false, so these values must not show up in the output.
  absent.menus = 6;
  absent.visible = true;
  EXPECT_EQ(window_report_json(absent), R"({"present":false})");

  WindowReport unknown;
  unknown.present = true;
  // userAgentRegistered is a plain bool, not an optional, so it reads false where the others read
  // null.
  EXPECT_EQ(window_report_json(unknown),
            R"({"menus":null,"minimized":null,"monitors":null,"position":null,"present":true,)"
            R"("size":null,"userAgentRegistered":false,"visible":null})");

  WindowReport full;
  full.present = true;
  full.menus = 5;
  full.minimized = false;
  // The second monitor lies left of and above the origin, which checks that negative coordinates
  // keep their sign. Sizes are given width first here but come out height first.
  full.monitors = std::vector<WindowReport::Monitor>{
      {{0, 0}, {2560, 1440}},
      {{-1920, -120}, {1920, 1080}},
  };
  full.position = WindowReport::Point{-8, 31};
  full.size = WindowReport::Size{1280, 860};
  full.user_agent_registered = true;
  full.visible = true;
  EXPECT_EQ(window_report_json(full),
            R"({"menus":5,"minimized":false,"monitors":[)"
            R"({"position":{"x":0,"y":0},"size":{"height":1440,"width":2560}},)"
            R"({"position":{"x":-1920,"y":-120},"size":{"height":1080,"width":1920}}],)"
            R"("position":{"x":-8,"y":31},"present":true,"size":{"height":860,"width":1280},)"
            R"("userAgentRegistered":true,"visible":true})");

  // An empty list must be written as [], distinct from the null of a list that is not set.
  WindowReport no_monitors = full;
  no_monitors.monitors = std::vector<WindowReport::Monitor>{};
  EXPECT_NE(window_report_json(no_monitors).find(R"("monitors":[],)"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
