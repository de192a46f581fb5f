/*
 * Publishes a count for the application's launcher entry as a D-Bus signal, without blocking on
 * the bus. The constructor starts an asynchronous connection, on_bus receives the outcome, and
 * emit broadcasts the signal. While the outcome is open, set only stores the count, so a later one
 * replaces an earlier one, and on_bus sends what is stored. If the connection fails, later counts
 * are dropped.
 */
#include "platform/launcher_badge.h"

#include <algorithm>

#include "base/log.h"
#include "platform/main_thread.h"

namespace kestrin::platform {
namespace {

constexpr char kInterface[] = "com.canonical.Unity.LauncherEntry";
constexpr char kPathPrefix[] = "/com/canonical/unity/launcherentry/";

// A number that names the entry in the object path (32-bit FNV-1a of its URI): the same for the
// same application in every run.
std::string path_for(std::string_view app_uri) {
  std::uint32_t hash = 2166136261u;
  for (const char c : app_uri) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed and would
    // flip the upper bits as well.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  // Decimal digits are valid in an object path, while the ':' and '.' of the URI are not.
  return kPathPrefix + std::to_string(hash);
}

}  // namespace

LauncherBadge::LauncherBadge(std::string_view app_id)
    : app_uri_("application://" + std::string(app_id) + ".desktop"),
      object_path_(path_for(app_uri_)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  assert_main_thread();
  // The callback gets `this` only while nothing was cancelled; the destructor cancels.
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &LauncherBadge::on_bus, this);
}

LauncherBadge::~LauncherBadge() {
  assert_main_thread();
  g_cancellable_cancel(cancellable_.get());
}

void LauncherBadge::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  auto connection = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  // Tested before data is used: after a cancel the badge may already be destroyed.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& self = *static_cast<LauncherBadge*>(data);
  // Cleared on failure too, so that set stops storing counts that nobody will send.
  self.connecting_ = false;
  if (!connection) {
    log::debug("launcher badge: no session bus: ", error.message());
    return;
  }
  self.connection_ = std::move(connection);
  if (const std::optional<std::int64_t> waiting = std::exchange(self.waiting_, std::nullopt)) {
    self.emit(*waiting);
  }
}

void LauncherBadge::set(std::int64_t count) {
  assert_main_thread();
  if (connecting_) {
    waiting_ = count;
    return;
  }
  if (connection_) emit(count);
}

void LauncherBadge::emit(std::int64_t count) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // Both entries come from the same count: 12000 goes out as 9999 and visible, -3 as 0 and hidden.
  g_variant_builder_add(&properties, "{sv}", "count",
                        g_variant_new_int64(std::clamp<std::int64_t>(count, 0, kLargest)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  GErrorPtr error;
  // The arguments are floating and taken by the call.
  if (!g_dbus_connection_emit_signal(
          connection_.get(), nullptr, object_path_.c_str(), kInterface, "Update",
          g_variant_new("(s@a{sv})", app_uri_.c_str(), g_variant_builder_end(&properties)),
          error.out())) {
    log::debug("launcher badge: not sent: ", error.message());
  }
}

}  // namespace kestrin::platform
