#include "app/updates.h"

#include <utility>

#include "platform/main_thread.h"

namespace kestrin::app {

UpdateController::UpdateController(std::shared_ptr<state::RuntimeState> state)
    : state_(std::move(state)) {}

void UpdateController::check_updates(bool) {
  platform::assert_main_thread();
  // No check runs in self-check mode; the check itself comes with the updater.
}

void UpdateController::shutdown() {}

}  // namespace kestrin::app
