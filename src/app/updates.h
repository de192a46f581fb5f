// The update check: automatic at most once a day and at start, or asked for from the menu.
#pragma once

#include <memory>

#include "state/runtime_state.h"

namespace kestrin::app {

class UpdateController {
 public:
  explicit UpdateController(std::shared_ptr<state::RuntimeState> state);
  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;

  // Starts a check unless one is under way (or in self-check mode). `manual` for the menu's
  // "Check for Updates…". Main thread.
  void check_updates(bool manual);
  // Stops what is pending. Idempotent.
  void shutdown();

 private:
  std::shared_ptr<state::RuntimeState> state_;
};

}  // namespace kestrin::app
