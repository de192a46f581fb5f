// The commands pages send over the command channel: one table, each command routed to the part
// that owns it. Which pages may send which command is the channel's business; the table only
// decodes, routes and answers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/sign_in.h"
#include "app/window_host.h"
#include "platform/command_channel.h"
#include "state/runtime_state.h"

namespace kestrin::app {

// The notification commands of the page bridge. Both block until they have an answer: they run
// on a worker.
class NotificationCommands {
 public:
  virtual ~NotificationCommands() = default;
  // "granted" or "denied", or an error text.
  virtual Result<std::string, std::string> notification_permission() = 0;
  // Posts the test notification, or an error text.
  virtual Result<void, std::string> test_notification() = 0;
};

struct PageCommandTargets {
  std::shared_ptr<state::RuntimeState> state;
  std::weak_ptr<WindowHost> window;
  std::weak_ptr<SignInCommands> sign_in;
  // Null until the program has a notification centre: the two commands are then not offered.
  // Held: its commands run on workers, and the shell keeps it until they have stopped.
  std::shared_ptr<NotificationCommands> notifications;
  // The opener (main thread): hands an address to its default handler; false when that failed.
  std::function<bool(std::string_view uri)> open_uri;
  // The reachability check of the service (blocking; a worker).
  std::function<bool()> reachable;
  // Where retry_connection leads once the service answers: the app origin's root.
  std::string app_root;
};

// The commands, ready for platform::CommandChannel::add.
std::vector<platform::Command> page_commands(const PageCommandTargets& targets);

}  // namespace kestrin::app
