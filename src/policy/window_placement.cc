/*
 * Fits a saved window geometry to the present work areas in two steps. The first looks for an area
 * that shows the window's grab corner and drops the position when there is none; the second cuts
 * the size to one area. `home` links them: still null after the first step, it falls back to the
 * largest area.
 */
#include "policy/window_placement.h"

#include <algorithm>
#include <cstdint>

namespace kestrin::policy {
namespace {

// The part of the window a person needs to see to grab it: its top-left corner.
constexpr int kGrabWidth = 100;
constexpr int kGrabHeight = 40;

// Sums are done in 64 bits because a large saved x plus a width can overflow int. A zero or
// negative size never overlaps.
bool overlaps(const Area& area, std::int64_t x, std::int64_t y, std::int64_t width,
              std::int64_t height) {
  const std::int64_t left = std::max<std::int64_t>(x, area.x);
  const std::int64_t top = std::max<std::int64_t>(y, area.y);
  const std::int64_t right = std::min<std::int64_t>(x + width, std::int64_t{area.x} + area.width);
  const std::int64_t bottom =
      std::min<std::int64_t>(y + height, std::int64_t{area.y} + area.height);
  return left < right && top < bottom;
}

}  // namespace

WindowState fit_to_monitors(WindowState saved, const std::vector<Area>& work_areas) {
  if (work_areas.empty()) return saved;
  const Area* home = nullptr;
  if (saved.x && saved.y) {
    const int grab_width = std::min(saved.width, kGrabWidth);
    const int grab_height = std::min(saved.height, kGrabHeight);
    for (const Area& area : work_areas) {
      if (overlaps(area, *saved.x, *saved.y, grab_width, grab_height)) {
        home = &area;
        break;
      }
    }
    if (!home) {
      saved.x.reset();
      saved.y.reset();
    }
  }
  if (!home) {
    home =
        &*std::max_element(work_areas.begin(), work_areas.end(), [](const Area& a, const Area& b) {
          return std::int64_t{a.width} * a.height < std::int64_t{b.width} * b.height;
        });
  }
  // The minimum is applied last, so it wins over a smaller monitor.
  saved.width = std::max(kMinWindowWidth, std::min(saved.width, home->width));
  saved.height = std::max(kMinWindowHeight, std::min(saved.height, home->height));
  return saved;
}

}  // namespace kestrin::policy
