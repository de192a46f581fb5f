// The number on the application's launcher icon: the launcher-entry signal
// com.canonical.Unity.LauncherEntry.Update on the session bus, which Ubuntu's and KDE's docks,
// Dash to Dock and Plank show on the icon of "application://APP_ID.desktop".
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gobject_ptr.h"

namespace kestrin::platform {

class LauncherBadge {
 public:
  // The largest number shown; larger counts show it.
  static constexpr std::int64_t kLargest = 9999;

  // Starts getting the session bus. Main thread.
  explicit LauncherBadge(std::string_view app_id);
  // Cancels getting the bus. Main thread.
  ~LauncherBadge();
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;

  // Shows min(count, kLargest) on the icon when count is above 0, and no number otherwise
  // ("count" as a 64-bit integer, "count-visible" true or false). Sent at once when the bus is
  // there; before it is, the last count set is sent when it arrives. Without a session bus
  // nothing is shown; a failure leaves a debug line. Main thread.
  void set(std::int64_t count);

  // The object path the signal comes from: /com/canonical/unity/launcherentry/<number>, the
  // number fixed by the application identifier.
  const std::string& object_path() const noexcept { return object_path_; }
  // "application://APP_ID.desktop", the entry the signal is about.
  const std::string& app_uri() const noexcept { return app_uri_; }

 private:
  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  void emit(std::int64_t count);

  const std::string app_uri_;
  const std::string object_path_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> connection_;
  bool connecting_ = true;
  // The count set while the bus was still on its way.
  std::optional<std::int64_t> waiting_;
};

}  // namespace kestrin::platform
