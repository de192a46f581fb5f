// The notification centre as the program sees it: native notifications (posted, clicked), the
// permission to show them, the launcher badge, and the commands notification_permission and
// test_notification.
//
// A click travels from the notification server (main thread) through a serial queue on the pool
// to handle_click, one at a time and in order, never inside the D-Bus callback. A click on a feed
// notification brings the window forward and opens the event's page only while the web user
// who received it is the one signed in; a click on another owner's notification does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app/page_commands.h"
#include "app/session.h"
#include "app/window_host.h"
#include "http/client.h"
#include "platform/desktop_notifications.h"
#include "platform/launcher_badge.h"
#include "policy/hosts.h"
#include "runtime/serial_queue.h"
#include "runtime/thread_pool.h"
#include "state/runtime_state.h"

namespace kestrin::app {

struct NotificationCenterDeps {
  std::shared_ptr<state::RuntimeState> state;
  runtime::ThreadPool* pool = nullptr;
  std::string app_id;
  policy::Hosts hosts;
  std::string data_dir;
  std::shared_ptr<SessionCookieSource> session;
  // A client for one click's identity check (10 s, no redirects).
  std::function<Result<std::unique_ptr<http::Client>, http::Error>()> make_click_client;
  std::chrono::milliseconds permission_patience = std::chrono::seconds(30);
};

class NotificationCenter final : public NotificationCommands,
                                 public std::enable_shared_from_this<NotificationCenter> {
 public:
  explicit NotificationCenter(NotificationCenterDeps deps);
  ~NotificationCenter() override;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Connects to the notification server and the launcher, and reads the permission into
  // notifications_allowed. Main thread.
  void start();
  // The window clicks bring forward. Main thread.
  void attach(std::weak_ptr<WindowHost> window);

  // Posts a notification now; false when there is no notification service to hand it to. Any
  // thread.
  bool post(std::string id, std::string title, std::string body);
  // The launcher badge: min(count, 9999), none for 0 or less. Any thread.
  void badge(std::int64_t count);
  // Saves the web users already asked (notification-permission.json); the caller holds the
  // permission_owners lock. Any thread.
  void persist_owners(const std::set<std::uint64_t>& owners);

  // NotificationCommands (worker threads).
  Result<std::string, std::string> notification_permission() override;
  Result<void, std::string> test_notification() override;

  // The menu's "Enable Notifications…": settings when the user switched them off, else the
  // permission request. Main thread; the work runs on the pool.
  void enable_from_menu();

  // Stops talking to the notification server and the launcher. Idempotent. Main thread.
  void shutdown();

  // A clicked identifier, as the notification server reports it. Main thread.
  void clicked(std::string identifier);

 private:
  void handle_click(const std::string& identifier);
  void notification_target(const url::Url& target, std::uint64_t owner);

  NotificationCenterDeps deps_;
  std::weak_ptr<WindowHost> window_;
  std::shared_ptr<platform::DesktopNotifications> desktop_;
  std::unique_ptr<platform::LauncherBadge> badge_;
  runtime::SerialQueue clicks_;
};

}  // namespace kestrin::app
