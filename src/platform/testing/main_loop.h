// Running the GLib main loop in tests (used by tests only): as a GUI program would, until a
// condition holds.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace kestrin::platform::testing {

// How long a test waits for something that should happen: a guard against hanging, not a
// measure of speed.
inline constexpr std::chrono::seconds kPatience{30};

// Runs the default main context until `done` holds; false when `patience` passed first.
inline bool run_main_loop_until(const std::function<bool()>& done,
                                std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

// Runs what is already pending in the default main context.
inline void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace kestrin::platform::testing
