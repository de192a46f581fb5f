// Diagnostics of the running shell: the checkpoint lines of self-check mode and the window
// report of a window inspection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::app {

// Writes "SMOKE <text>" and a line feed to standard output as one piece, and flushes it. Any
// thread.
void write_smoke_line(std::string_view text);

// What a window inspection reports about the main window, in physical pixels. A value that
// could not be asked of the window system is empty and reported as null.
struct WindowReport {
  struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
  };
  struct Size {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
  };
  struct Monitor {
    Point position;
    Size size;
  };

  bool present = false;  // when false, nothing else is reported
  std::optional<std::uint64_t> menus;
  std::optional<bool> minimized;
  std::optional<std::vector<Monitor>> monitors;
  std::optional<Point> position;
  std::optional<Size> size;
  bool user_agent_registered = false;
  std::optional<bool> visible;
};

// The report as compact JSON with its keys in ascending byte order at every level:
// {"menus":..,"minimized":..,"monitors":[{"position":{"x":..,"y":..},"size":{"height":..,
// "width":..}}],"position":..,"present":true,"size":..,"userAgentRegistered":..,"visible":..},
// or {"present":false} when there is no main window.
std::string window_report_json(const WindowReport& report);

}  // namespace kestrin::app
