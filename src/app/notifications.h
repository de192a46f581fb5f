// The notification centre as the program sees it: native notifications (posted, clicked), the
// permission to show them, the launcher badge, the commands notification_permission and
// test_notification, and the file of the web users already asked for permission
// (notification-permission.json in the data folder: read at start, written when it changes).
// The notification server's numbers of the notifications still shown are kept in
// notification-clicks.json (platform/desktop_notifications.h), so that a notification left
// from an earlier run can still be clicked.
//
// notifications_allowed follows the desktop while the program runs: a notification server that
// comes or goes, GNOME's per-application switch turned off or on.
//
// Clicks are handled one at a time, in the order they came, on the main thread; the click's
// check of the session runs on a worker. A click on a feed notification brings the window
// forward and opens the event's page only while the web user who received it is the one signed
// in; a click on another owner's notification does nothing. The window comes forward with the
// activation token the server sent for the click, if any.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app/page_commands.h"
#include "app/session.h"
#include "app/steps.h"
#include "app/window_host.h"
#include "http/client.h"
#include "platform/desktop_notifications.h"
#include "platform/launcher_badge.h"
#include "policy/hosts.h"
#include "runtime/serial_queue.h"
#include "runtime/thread_pool.h"
#include "runtime/timers.h"
#include "service/feed_service.h"
#include "state/runtime_state.h"
#include "url/url.h"

namespace kestrin::app {

struct NotificationCenterDeps {
  std::shared_ptr<state::RuntimeState> state;
  runtime::ThreadPool* pool = nullptr;
  // Bounds the wait for the notification server's answer; none in tests that do not need it.
  runtime::Timers* timers = nullptr;
  Steps steps;
  std::string app_id;
  policy::Hosts hosts;
  // The data folder, where notification-permission.json lives; empty: nothing is read or
  // written.
  std::string data_dir;
  std::shared_ptr<SessionCookieSource> session;
  // A client for one click's identity check (service::click_client_options).
  std::function<Result<std::unique_ptr<http::Client>, http::Error>()> make_click_client;
  // The longest wait for a permission answer.
  std::chrono::milliseconds permission_patience = std::chrono::seconds(30);
};

class NotificationCenter final : public NotificationCommands,
                                 public std::enable_shared_from_this<NotificationCenter> {
 public:
  static constexpr std::string_view kOwnersFile = "notification-permission.json";
  static constexpr std::string_view kClicksFile = "notification-clicks.json";

  explicit NotificationCenter(NotificationCenterDeps deps);
  ~NotificationCenter() override;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Reads notification-permission.json into permission_owners; a missing or invalid file leaves
  // it as it is. Main thread.
  void load_state();
  // Connects to the notification server and the launcher, and keeps notifications_allowed at
  // the permission from now on. Main thread, after GTK is set up (the icon is looked up).
  void start();
  // The window clicks bring forward. Main thread.
  void attach(std::weak_ptr<WindowHost> window);

  // Posts a notification now; false when there is no notification service to hand it to. Any
  // thread.
  bool post(std::string id, std::string title, std::string body);
  // The launcher badge: min(count, 9999), none for 0 or less. Main thread.
  void badge(std::int64_t count);
  // Saves the web users already asked; the caller holds the permission_owners lock. The file is
  // written on a worker, in order. Any thread.
  void persist_owners(const std::set<std::uint64_t>& owners);
  // Asks for the permission; `answered` runs once the answer is in (at most
  // permission_patience). Main thread.
  void request_permission(std::function<void()> answered);

  // NotificationCommands (main thread).
  void notification_permission(Answer<std::string> done) override;
  void test_notification(Answer<void> done) override;

  // The menu's "Enable Notifications…": settings when the user switched them off, else the
  // permission request. Main thread.
  void enable_from_menu();

  // Stops talking to the notification server and the launcher; clicks still waiting are
  // dropped. Idempotent. Main thread.
  void shutdown();

  // A clicked identifier, as the notification server reports it, with the activation token
  // that came with the click (empty when none). Main thread.
  void clicked(std::string identifier, std::string activation_token = {});

 private:
  // Asks the notification server whether notifications are allowed; `done` gets the answer, or
  // nothing when there is no server to ask or no answer came in time. Main thread.
  void ask_permission(std::function<void(std::optional<bool> granted)> done);
  struct Click {
    std::string identifier;
    std::string activation_token;
  };

  void next_click();
  void handle_click(const Click& click);
  // A click's check, step by step: the window comes forward (with the click's token), then the
  // window's session (main), who is signed in (worker), the same session still (main), then
  // the page.
  void check_click(url::Url target, std::uint64_t owner, const std::string& activation_token);
  void ask_identity(service::Session session, url::Url target, std::uint64_t owner);
  void open_if_same_session(std::string cookie, url::Url target);
  void click_done();

  NotificationCenterDeps deps_;
  std::shared_ptr<runtime::SerialQueue> files_;  // the writes of the owners' file, in order
  // Main thread only.
  std::weak_ptr<WindowHost> window_;
  std::shared_ptr<platform::DesktopNotifications> desktop_;
  std::unique_ptr<platform::LauncherBadge> badge_;
  std::deque<Click> clicks_;  // waiting, oldest first
  bool click_running_ = false;
  bool stopped_ = false;
};

}  // namespace kestrin::app
