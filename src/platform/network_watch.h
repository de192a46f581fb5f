// What the machine's network and power do, as the desktop reports them:
// - the network changing while it is available (GIO's network monitor: "network-changed" with
//   the network available, or its connectivity becoming full), as when a laptop joins a network;
// - the machine waking from sleep (logind's PrepareForSleep(false) on the system bus; only that
//   name's signals are delivered, the bus sees to it). Without a system bus or logind there are
//   no wake-ups, and nothing is shown.
//
// Main thread: made, used and destroyed there; the events arrive there.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "platform/gobject_ptr.h"

namespace kestrin::platform {

class NetworkWatch {
 public:
  struct Events {
    // The network changed and is available.
    std::function<void()> network_changed;
    // The machine woke from sleep.
    std::function<void()> resumed;
  };

  // Starts watching at once (the system bus is reached without waiting).
  explicit NetworkWatch(Events events);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Whether the desktop says the network is available now.
  bool network_available() const;

  // Stops watching: no further event arrives. Idempotent.
  void shutdown();

 private:
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);
  static void on_connectivity(GNetworkMonitor* monitor, GParamSpec* spec, gpointer self);
  static void on_system_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_prepare_for_sleep(GDBusConnection* connection, const gchar* sender,
                                   const gchar* path, const gchar* interface, const gchar* signal,
                                   GVariant* parameters, gpointer self);

  Events events_;
  GNetworkMonitor* monitor_;  // GIO's own, never freed
  GNetworkConnectivity connectivity_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> system_bus_;
  guint sleep_subscription_ = 0;
  ScopedSignal changed_signal_;
  ScopedSignal connectivity_signal_;
};

}  // namespace kestrin::platform
