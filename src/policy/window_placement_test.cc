/*
 * Runs fit_to_monitors over a table of saved states and work areas and compares the whole result,
 * position included. The cases cover kept and dropped positions, both ways of choosing the area
 * that limits the size, the minimum size and an empty monitor list.
 */
#include "policy/window_placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrin::policy {
namespace {

WindowState at(int width, int height, std::optional<int> x, std::optional<int> y) {
  WindowState s;
  s.width = width;
  s.height = height;
  s.x = x;
  s.y = y;
  return s;
}

TEST(FitToMonitors, KeepsWhatIsOnScreenAndMendsWhatIsNot) {
  // The area starts at y 27, so a window at y -200 has its grab corner end at -160 and loses its
  // position, while one at x -50 still shows 50 pixels of it.
  const std::vector<Area> one{{0, 27, 1600, 1173}};
  // Two monitors side by side; the right one is smaller.
  const std::vector<Area> two{{0, 0, 1920, 1050}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* name;
    WindowState saved;
    std::vector<Area> areas;
    WindowState expected;
  };
  const Case cases[] = {
      {"fits", at(1280, 860, 40, 60), one, at(1280, 860, 40, 60)},
      {"absurd size and position", at(32767, 32767, -32768, -32768), one,
       at(1600, 1173, std::nullopt, std::nullopt)},
      {"far right", at(1280, 860, 5000, 100), one, at(1280, 860, std::nullopt, std::nullopt)},
      {"title bar above the screen", at(1280, 860, 100, -200), one,
       at(1280, 860, std::nullopt, std::nullopt)},
      {"partly off the left edge, corner visible", at(1280, 860, -50, 100), one,
       at(1280, 860, -50, 100)},
      {"on the second monitor, cut to it", at(1900, 1200, 2000, 10), two, at(1280, 1024, 2000, 10)},
      {"no position: the largest monitor", at(3000, 3000, std::nullopt, std::nullopt), two,
       at(1920, 1050, std::nullopt, std::nullopt)},
      {"never below the minimum", at(1280, 860, 0, 0), {{0, 0, 640, 480}}, at(800, 600, 0, 0)},
      {"no monitor known", at(32767, 32767, -32768, -32768), {}, at(32767, 32767, -32768, -32768)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowState expected = c.expected;
    // at() leaves `maximized` alone, so the flag is taken from the input and must come through
    // unchanged.
    expected.maximized = c.saved.maximized;
    EXPECT_EQ(fit_to_monitors(c.saved, c.areas), expected);
  }
}

}  // namespace
}  // namespace kestrin::policy
