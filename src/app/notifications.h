// The notification centre as the program sees it: posting native notifications, the permission,
// and the clicks on them.
#pragma once

#include <memory>
#include <string_view>

#include "state/runtime_state.h"

namespace kestrin::app {

class NotificationCenter {
 public:
  explicit NotificationCenter(std::shared_ptr<state::RuntimeState> state);
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Posts a notification; false when it could not be posted. Main thread.
  bool post(std::string_view id, std::string_view title, std::string_view body);
  // The menu's "Enable Notifications…". Main thread.
  void enable_from_menu();
  // Stops what is pending. Idempotent.
  void shutdown();

 private:
  std::shared_ptr<state::RuntimeState> state_;
};

}  // namespace kestrin::app
