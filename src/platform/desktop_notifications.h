// Desktop notifications: the freedesktop notification server (org.freedesktop.Notifications on
// the session bus) shows them and reports their clicks; whether the shell may notify is decided
// by whether such a server is there and by the desktop's own per-application switch (GNOME's).
//
// Every D-Bus call is asynchronous, bounded by a time-out and cancelled at shutdown; answers and
// clicks arrive on the main loop. A desktop without a notification server is normal: nothing is
// shown, permission is "denied", nothing waits. A server may come, go and come back while the
// program runs, and the user may switch the application's notifications off and on in GNOME's
// settings: the permission follows (watch_permission).
//
// Desktops keep notifications after the program has quit. The server's number of each
// notification still shown, with the shell's identifier of it, is kept in a file of the data
// folder (policy/notification_clicks.h), so that a click on a notification of an earlier run is
// recognised when the same server reports it. (GNOME Shell 43's notification service reports a
// click only to the connection that posted the notification, so there a click on a notification
// of an earlier run never arrives.)
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.h"
#include "policy/notification_clicks.h"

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

// The GSettings of GNOME's switch for `app_id` (see gnome_app_switch), to read the switch and
// follow its changes; null when the schema is not installed as GNOME ships it. Main thread.
GObjectPtr<GSettings> gnome_app_settings(GSettingsSchemaSource* schemas, std::string_view app_id);

// The arguments of the notification server's Notify call for one notification of `app_id`:
// title and body as plain text (made valid UTF-8; the body escaped unless `body_markup` is false,
// for a server known to show it as it is), a "default" action so that a click is reported, the
// desktop entry as a hint (GNOME Shell shows the notification under the application's own name
// and icon when that entry is installed), and `icon` as the application's icon (a file path,
// which every server can show, or an icon name); empty `icon` names the icon `app_id`. A
// floating reference, as g_variant_new makes it, for a call that consumes it. Any thread.
GVariant* notify_parameters(std::string_view app_id, std::string_view icon, std::string_view title,
                            std::string_view body, bool body_markup = true);

// The bridge to the notification server. Made and destroyed on the main thread, held through a
// shared pointer (work handed over from other threads checks that it is still alive).
class DesktopNotifications : public std::enable_shared_from_this<DesktopNotifications> {
 public:
  // Receives the identifier of a clicked notification, on the main thread, inside the bus's
  // signal handler: it must only hand the identifier on (into the click channel), never do the
  // click's work there. `activation_token` is the token the server sent for the click
  // (ActivationToken, before ActionInvoked), with which the display server lets the window take
  // the focus; empty when none came or it is not usable (policy::usable_activation_token).
  using ClickHandler = std::function<void(std::string identifier, std::string activation_token)>;
  // Receives a yes or no, on the main thread.
  using Reply = std::function<void(bool)>;

  struct Options {
    // The application identifier: the icon name, the desktop entry, GNOME's switch.
    std::string app_id;
    ClickHandler on_click;
    // Longest wait for the notification server's answer to any call.
    std::chrono::milliseconds call_timeout{10000};
    // The application's icon for the notifications: a file path, or empty for the icon named
    // app_id.
    std::string icon;
    // The file that keeps the clicks of the notifications still shown across restarts
    // (notification-clicks.json in the data folder); empty: they are kept for this run only.
    std::string clicks_path;
  };

  // Notifications whose clicks are remembered; beyond it the oldest is forgotten.
  static constexpr std::size_t kTrackedLimit = policy::NotificationClicks::kLimit;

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

  // Keeps `flag` at whether notifications are allowed from now on: set now (later, from the
  // main thread), and again whenever the notification server's name gains or loses an owner
  // and whenever GNOME's switch for this application changes. When the server goes, `flag` is
  // false at once (a server started on demand, as GNOME's is, is then asked again, which
  // starts it). Any thread.
  void watch_permission(std::shared_ptr<std::atomic<bool>> flag);

  // There is no prompt on this platform: answers whether notifications are allowed now, that is
  // a notification server answers on the session bus and the user has not switched this
  // application's notifications off (GNOME). Stores the answer in `flag` (and in the watched
  // flags) unless a newer answer came first, then calls `reply` with it, on the main thread. Any
  // thread. After shutdown `reply` is never called.
  void request_permission(std::shared_ptr<std::atomic<bool>> flag, Reply reply);

  // Calls `reply` with true exactly when the user has switched this application's notifications
  // off (GNOME's switch), on the main thread, possibly before this returns. Any thread.
  void denied(Reply reply);

  // Starts the desktop's notification settings when a settings program is known for it (see
  // notification_settings_command); otherwise does nothing. Never waits for the program; a
  // failure to start it leaves a debug line. Any thread.
  void open_settings();

  // For tests: notifications whose clicks are remembered now. Main thread.
  std::size_t tracked_for_testing() const noexcept { return clicks_.entries.size(); }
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
  static void on_switch_changed(GSettings* settings, const gchar* key, gpointer self);
  // The server's name gained the owner `owner` (a unique name), or lost its owner (empty).
  void server_changed(std::string_view owner);
  // Runs `work` once the bus is known (at once when it is).
  void when_connected(std::function<void()> work);

  // Calls `method` of the notification server (or, with `bus` true, of the bus itself); `done`
  // gets the reply (null on failure) on the main thread, unless the call was cancelled.
  void call(const char* method, GVariant* parameters, const GVariantType* reply_type,
            std::function<void(DesktopNotifications&, GVariant*)> done, bool bus = false);
  static void on_call_done(GObject* source, GAsyncResult* result, gpointer call);

  // Asks the server for its capabilities (noting whether it reads markup), which starts a
  // server that is started on demand, then the bus for its owner; `done` learns whether one
  // answered.
  void probe_server(std::function<void(DesktopNotifications&, bool)> done);
  void notify(const std::string& identifier, const std::string& title, const std::string& body);
  // Finds out whether notifications are allowed now; `done` gets the answer and whether it is
  // still the newest one (no later question was put, nor a change seen, before it came).
  void check_permission(std::function<void(DesktopNotifications&, bool allowed, bool newest)> done);
  // Answers the question again for the watched flags.
  void recheck_permission();
  void store_watched(bool allowed);
  bool switched_off() const;
  // The name of the server whose unique name on this bus is `owner`.
  std::string server_key(std::string_view owner) const;
  void use_server(std::string_view owner);
  void track(std::uint32_t server_id, std::string identifier);
  void forget(std::uint32_t server_id);
  void clicked(std::string_view sender, std::uint32_t server_id, std::string_view action);
  void activation_token(std::uint32_t server_id, std::string_view token);
  void load_clicks();
  void schedule_save();
  static gboolean on_save_due(gpointer self);
  void save_clicks();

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
  // The unique name of the server's connection; empty while none is known.
  std::string server_owner_;
  // Server number -> our identifier of the notifications still shown, at most kTrackedLimit,
  // for the server clicks_.server; saved to options_.clicks_path a moment after each change.
  policy::NotificationClicks clicks_;
  guint save_source_ = 0;
  // The last activation token the server sent, for the click that follows it.
  std::optional<std::pair<std::uint32_t, std::string>> pending_token_;
  // The flags kept at the current permission, and the number of the newest question put.
  std::vector<std::shared_ptr<std::atomic<bool>>> watched_;
  std::uint64_t permission_question_ = 0;
  // GNOME's switch for this application, followed while the program runs; null when GNOME's
  // settings are not installed.
  GObjectPtr<GSettings> gnome_switch_;
  ScopedSignal switch_signal_;
};

}  // namespace kestrin::platform
