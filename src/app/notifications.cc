#include "app/notifications.h"

#include <utility>

#include "base/log.h"

namespace kestrin::app {

NotificationCenter::NotificationCenter(std::shared_ptr<state::RuntimeState> state)
    : state_(std::move(state)) {}

bool NotificationCenter::post(std::string_view, std::string_view, std::string_view) {
  log::debug("notification not posted: no notification service");
  return false;
}

void NotificationCenter::enable_from_menu() {}

void NotificationCenter::shutdown() {}

}  // namespace kestrin::app
