// The checkpoint lines of self-check mode and the window report of a window inspection.
#include "app/diagnostics.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

namespace kestrin::app {
namespace {

using Json = nlohmann::json;

Json point_json(const WindowReport::Point& p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(const WindowReport::Size& s) {
  return Json{{"height", s.height}, {"width", s.width}};
}

template <typename T, typename F>
Json or_null(const std::optional<T>& value, F&& to_json) {
  return value ? to_json(*value) : Json(nullptr);
}

}  // namespace

void write_smoke_line(std::string_view text) {
  std::string line = "SMOKE ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string window_report_json(const WindowReport& report) {
  if (!report.present) return Json{{"present", false}}.dump();
  Json monitors = nullptr;
  if (report.monitors) {
    monitors = Json::array();
    for (const WindowReport::Monitor& m : *report.monitors) {
      monitors.push_back(Json{{"position", point_json(m.position)}, {"size", size_json(m.size)}});
    }
  }
  // nlohmann's objects keep their keys sorted, which is the byte order for these ASCII keys.
  const Json json{
      {"menus", or_null(report.menus, [](std::uint64_t n) { return Json(n); })},
      {"minimized", or_null(report.minimized, [](bool b) { return Json(b); })},
      {"monitors", std::move(monitors)},
      {"position", or_null(report.position, point_json)},
      {"present", true},
      {"size", or_null(report.size, size_json)},
      {"userAgentRegistered", report.user_agent_registered},
      {"visible", or_null(report.visible, [](bool b) { return Json(b); })},
  };
  return json.dump();
}

}  // namespace kestrin::app
