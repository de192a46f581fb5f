// Desktop notifications: the freedesktop notification server (org.freedesktop.Notifications on
// the session bus) shows them and reports their clicks; whether the shell may notify is decided
// by whether such a server is there and by the desktop's own per-application switch (GNOME's).
//
// Every D-Bus call is asynchronous, bounded by a time-out and cancelled at shutdown; answers and
// clicks arrive on the main loop. A desktop without a notification server is normal: nothing is
// shown, permission is "denied", nothing waits.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.h"

namespace kestrin::platform {

// GNOME's per-application notification switch, as the user left it in the desktop's settings.
enum class GnomeAppSwitch {
  kNotInstalled,  // GNOME's notification settings are not installed here: nothing to read
  kOn,
  kOff,  // the user switched notifications off for this application
};

// Where GNOME keeps the notification settings of the application `app_id` (its desktop id
// without ".desktop"): /org/gnome/desktop/notifications/application/<id>/, where <id> is
// `app_id` in lower case with every character other than a-z, 0-9 and '-' made '-' and every run
// of '-' made one, as GNOME Shell names it ("test.kestrin.Kestrin" -> "test-kestrin-kestrin").
// Empty when `app_id` leaves no name. Any thread.
std::string gnome_notification_settings_path(std::string_view app_id);

// Reads GNOME's switch for `app_id`: the key "enable" of the relocatable schema
// org.gnome.desktop.notifications.application at gnome_notification_settings_path(app_id),
// looked up in `schemas` (the program passes g_settings_schema_source_get_default(), which is
// null when no schema at all is installed). kNotInstalled when the schema is not there or not
// shaped as GNOME ships it; never aborts. Main thread (GSettings).
GnomeAppSwitch gnome_app_switch(GSettingsSchemaSource* schemas, std::string_view app_id);

// The command that opens the notification settings of the running desktop, named by
// `current_desktop` (XDG_CURRENT_DESKTOP: desktop names separated by ':', the first one known
// wins): GNOME "gnome-control-center notifications", KDE "systemsettings kcm_notifications"
// (or systemsettings5), XFCE "xfce4-notifyd-config", Cinnamon "cinnamon-settings
// notifications", MATE "mate-notification-properties". A program counts only when
// `installed(program)` says it is there. Empty when no settings program is known. Any thread.
std::vector<std::string> notification_settings_command(
    std::string_view current_desktop, const std::function<bool(const std::string&)>& installed);

// The arguments of the notification server's Notify call for one notification of `app_id`:
// title and body as plain text (made valid UTF-8; the body escaped unless `body_markup` is false,
// for a server known to show it as it is), a "default" action so that a click is reported, and
// the desktop entry as a hint. A floating reference, as g_variant_new makes it, for a call that
// consumes it. Any thread.
GVariant* notify_parameters(std::string_view app_id, std::string_view title, std::string_view body,
                            bool body_markup = true);

// The bridge to the notification server. Made and destroyed on the main thread, held through a
// shared pointer (work handed over from other threads checks that it is still alive).
class DesktopNotifications : public std::enable_shared_from_this<DesktopNotifications> {
 public:
  // Receives the identifier of a clicked notification, on the main thread, inside the bus's
  // signal handler: it must only hand the identifier on (into the click channel), never do the
  // click's work there.
  using ClickHandler = std::function<void(std::string identifier)>;
  // Receives a yes or no, on the main thread.
  using Reply = std::function<void(bool)>;

  struct Options {
    // The application identifier: the icon name, the desktop entry, GNOME's switch.
    std::string app_id;
    ClickHandler on_click;
    // Longest wait for the notification server's answer to any call.
    std::chrono::milliseconds call_timeout{10000};
  };

  // Notifications whose clicks are remembered; beyond it the oldest is forgotten.
  static constexpr std::size_t kTrackedLimit = 256;

  // Starts connecting to the session bus and listening for clicks and closings. Main thread.
  static std::shared_ptr<DesktopNotifications> create(Options options);

  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Cancels every call in flight (their answers and replies are dropped, never called), stops
  // listening and ignores every later request. Idempotent; also done by the destructor. Main
  // thread.
  void shutdown();

  // Shows one notification now: title and body as plain text, a click on it reported with
  // `identifier`. Returns at once without waiting for anything; the outcome is not reported (a
  // failure leaves a debug line). Any thread: the call is made from the main thread.
  void post(std::string identifier, std::string title, std::string body);

  // Sets `flag` to whether notifications are allowed (see request_permission), later, from the
  // main thread. Any thread.
  void refresh_permission(std::shared_ptr<std::atomic<bool>> flag);

  // There is no prompt on this platform: answers whether notifications are allowed, that is a
  // notification server answers on the session bus and the user has not switched this
  // application's notifications off (GNOME). Stores the answer in `flag`, then calls `reply`
  // with it, on the main thread. Any thread. After shutdown `reply` is never called.
  void request_permission(std::shared_ptr<std::atomic<bool>> flag, Reply reply);

  // Calls `reply` with true exactly when the user has switched this application's notifications
  // off (GNOME's switch), on the main thread, possibly before this returns. Any thread.
  void denied(Reply reply);

  // Starts the desktop's notification settings when a settings program is known for it (see
  // notification_settings_command); otherwise does nothing. Never waits for the program; a
  // failure to start it leaves a debug line. Any thread.
  void open_settings();

  // For tests: notifications whose clicks are remembered now. Main thread.
  std::size_t tracked_for_testing() const noexcept { return tracked_.size(); }
  // For tests: D-Bus calls of every instance whose answer has not been handled yet (a cancelled
  // call counts until its callback has run on the main loop). Any thread.
  static std::size_t calls_in_flight_for_testing() noexcept;

 private:
  struct PendingCall;
  enum class Bus { kConnecting, kReady, kNone };

  explicit DesktopNotifications(Options options);

  // Hands `work` to the main thread, run there only while this is alive.
  template <class F>
  void on_main_thread(F work);

  void start();
  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  void subscribe();
  static void on_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* parameters,
                        gpointer self);
  void server_changed();
  // Runs `work` once the bus is known (at once when it is).
  void when_connected(std::function<void()> work);

  // Calls `method` of the notification server; `done` gets the reply (null on failure) on the
  // main thread, unless the call was cancelled.
  void call(const char* method, GVariant* parameters, const GVariantType* reply_type,
            std::function<void(DesktopNotifications&, GVariant*)> done);
  static void on_call_done(GObject* source, GAsyncResult* result, gpointer call);

  // Asks the server for its capabilities (noting whether it reads markup); `done` learns
  // whether one answered.
  void probe_server(std::function<void(DesktopNotifications&, bool)> done);
  void notify(const std::string& identifier, const std::string& title, const std::string& body);
  void check_permission(std::function<void(bool)> done);
  bool switched_off() const;
  void track(std::uint32_t server_id, std::string identifier);
  void forget(std::uint32_t server_id);
  void clicked(std::uint32_t server_id, std::string_view action);

  const Options options_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> connection_;
  Bus bus_ = Bus::kConnecting;
  bool shut_down_ = false;
  // Work that came before the bus did, in order.
  std::vector<std::function<void()>> waiting_;
  std::vector<guint> subscriptions_;
  // Whether the current server reads the body as markup; unknown until it answered.
  std::optional<bool> body_markup_;
  // Server notification id -> our identifier, oldest first, at most kTrackedLimit.
  std::deque<std::pair<std::uint32_t, std::string>> tracked_;
};

}  // namespace kestrin::platform
