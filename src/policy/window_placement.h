// Where the main window may be restored: inside the monitors that exist now.
#pragma once

#include <vector>

#include "policy/desktop_files.h"

namespace kestrin::policy {

// A monitor's work area (the part not taken by panels), in logical pixels.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The saved geometry made fit for the monitors of `work_areas`: a position is kept only when
// the window placed there would show at least a corner of its title bar region (its top-left
// 100 x 40 pixels, or all of it when smaller) on some monitor, and dropped otherwise (the
// window manager then places it); the size is cut to the largest work area the window may end
// up on (the monitor under the kept position, or the largest one), never below the window's
// minimum. With no monitor known, the state is returned as it is.
WindowState fit_to_monitors(WindowState saved, const std::vector<Area>& work_areas);

}  // namespace kestrin::policy
