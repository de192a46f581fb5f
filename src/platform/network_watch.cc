/*
 * Turns system events into the owner's callbacks: GLib's network monitor reports network changes,
 * and login1 on the system bus reports waking from sleep. The monitor handlers are connected in
 * the constructor, while the sleep subscription has to wait for the asynchronous bus connection.
 * Both monitor handlers call network_changed, so one change can call it more than once. shutdown
 * ends all three sources and clears the callbacks.
 */
#include "platform/network_watch.h"

#include <utility>

#include "base/log.h"
#include "platform/main_thread.h"

namespace kestrin::platform {

// The default monitor is borrowed from GLib, so no reference is dropped here. The first
// connectivity reading is the baseline for on_connectivity.
NetworkWatch::NetworkWatch(Events events)
    : events_(std::move(events)),
      monitor_(g_network_monitor_get_default()),
      connectivity_(g_network_monitor_get_connectivity(monitor_)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      changed_signal_(monitor_, "network-changed", G_CALLBACK(&NetworkWatch::on_network_changed),
                      this),
      connectivity_signal_(monitor_, "notify::connectivity",
                           G_CALLBACK(&NetworkWatch::on_connectivity), this) {
  assert_main_thread();
  log::debug("network: watched through ", G_OBJECT_TYPE_NAME(monitor_), "; the network is ",
             network_available() ? "available" : "not available");
  // The callback gets `this` only while nothing was cancelled; shutdown() cancels.
  g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_.get(), &NetworkWatch::on_system_bus, this);
}

NetworkWatch::~NetworkWatch() { shutdown(); }

// May run again from the destructor after an explicit call: a second cancel does nothing, and
// disconnected signals and a zero subscription are skipped.
void NetworkWatch::shutdown() {
  assert_main_thread();
  g_cancellable_cancel(cancellable_.get());
  changed_signal_.disconnect();
  connectivity_signal_.disconnect();
  if (sleep_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(system_bus_.get(), sleep_subscription_);
    sleep_subscription_ = 0;
  }
  events_ = Events{};
}

bool NetworkWatch::network_available() const {
  assert_main_thread();
  return g_network_monitor_get_network_available(monitor_) != FALSE;
}

void NetworkWatch::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto& self = *static_cast<NetworkWatch*>(data);
  log::debug("network: changed; ", available ? "available" : "not available");
  // Losing the network is only logged.
  if (available && self.events_.network_changed) self.events_.network_changed();
}

void NetworkWatch::on_connectivity(GNetworkMonitor* monitor, GParamSpec*, gpointer data) {
  auto& self = *static_cast<NetworkWatch*>(data);
  const GNetworkConnectivity now = g_network_monitor_get_connectivity(monitor);
  // The new level is stored on each notification, so going from full to limited and back to full
  // calls network_changed again, while a repeated full does not.
  const GNetworkConnectivity before = std::exchange(self.connectivity_, now);
  if (now == G_NETWORK_CONNECTIVITY_FULL && before != now && self.events_.network_changed) {
    self.events_.network_changed();
  }
}

void NetworkWatch::on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  auto connection = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  // Must come before data is used, because after a cancel the watch may be gone.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& self = *static_cast<NetworkWatch*>(data);
  if (!connection) {
    log::debug("network: no system bus, so no wake-ups: ", error.message());
    return;
  }
  self.system_bus_ = std::move(connection);
  // The bus delivers only the signals of the name's owner.
  self.sleep_subscription_ = g_dbus_connection_signal_subscribe(
      self.system_bus_.get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager",
      "PrepareForSleep", "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &NetworkWatch::on_prepare_for_sleep, data, nullptr);
}

void NetworkWatch::on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar*, GVariant* parameters, gpointer data) {
  // g_variant_get requires a value that fits its format string, so a signal with other arguments
  // is dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  auto& self = *static_cast<NetworkWatch*>(data);
  // The signal carries true before the machine sleeps and false after it wakes; only false calls
  // resumed.
  if (!going_to_sleep && self.events_.resumed) self.events_.resumed();
}

}  // namespace kestrin::platform
