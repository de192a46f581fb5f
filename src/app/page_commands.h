// The commands pages send over the command channel: one table, each command routed to the part
// that owns it. Which pages may send which command is the channel's business; the table only
// decodes, routes and answers. Every command runs on the main thread; the ones whose answer
// needs the network or the notification server answer later, when their part has it.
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

// A command's answer, given once it is known: a value or an error text for the page. Main thread.
template <class T>
using Answer = std::function<void(Result<T, std::string>)>;

// The notification commands of the page bridge. Main thread; the answer comes later.
class NotificationCommands {
 public:
  virtual ~NotificationCommands() = default;
  // "granted" or "denied", or an error text.
  virtual void notification_permission(Answer<std::string> done) = 0;
  // Posts the test notification, or an error text.
  virtual void test_notification(Answer<void> done) = 0;
};

struct PageCommandTargets {
  std::shared_ptr<state::RuntimeState> state;
  std::weak_ptr<WindowHost> window;
  std::weak_ptr<SignInCommands> sign_in;
  // Null until the program has a notification centre: the two commands are then not offered.
  std::shared_ptr<NotificationCommands> notifications;
  // The opener: hands an address to its default handler; false when that failed.
  std::function<bool(std::string_view uri)> open_uri;
  // The offline page's Retry: checks whether the service answers and, when it does, opens the
  // app origin; `done` gets the answer.
  std::function<void(std::function<void(bool reachable)> done)> retry_connection;
};

// The commands, ready for platform::CommandChannel::add.
std::vector<platform::Command> page_commands(const PageCommandTargets& targets);

}  // namespace kestrin::app
