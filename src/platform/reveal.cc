/*
 * Reveals a file in two asynchronous steps: getting the session bus, then calling ShowItems on the
 * file manager. A heap-allocated Reveal passes from callback to callback, and each takes it back
 * into a unique_ptr, so an early return frees it. Failures other than cancellation fall back to
 * opening the parent folder.
 */
#include "platform/reveal.h"

#include <gio/gio.h>

#include <memory>

#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "platform/opener.h"

namespace kestrin::platform {
namespace {

constexpr char kFileManagerName[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
constexpr char kFileManagerInterface[] = "org.freedesktop.FileManager1";
// Long enough for a file manager that the bus starts on demand.
constexpr int kCallTimeoutMs = 10000;

// One reveal in flight; owned by whichever callback runs next.
struct Reveal {
  std::string path;
  GObjectPtr<GCancellable> cancellable;
};

bool cancelled(const GErrorPtr& error) {
  return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// For /a/b.pdf this opens /a; a relative path gives no URI, so nothing opens.
void open_containing_folder(const std::string& path) {
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  GCharPtr uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  if (uri) static_cast<void>(open_uri(uri.view()));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // A cancelled call must not fall back to the folder; a timeout or a missing file manager does.
  if (!cancelled(error)) open_containing_folder(reveal->path);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  // Cancellation can come after the bus was obtained but before this callback runs, so the
  // cancellable is checked as well as the error.
  if (cancelled(error) ||
      (reveal->cancellable && g_cancellable_is_cancelled(reveal->cancellable.get()))) {
    return;
  }
  GCharPtr uri(g_filename_to_uri(reveal->path.c_str(), nullptr, nullptr));
  if (!bus || !uri) {
    open_containing_folder(reveal->path);
    return;
  }
  const gchar* uris[] = {uri.get(), nullptr};
  // Read before the call, since release() below empties reveal and arguments are evaluated in no
  // fixed order.
  GCancellable* cancellable = reveal->cancellable.get();
  g_dbus_connection_call(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerInterface,
                         "ShowItems", g_variant_new("(^ass)", uris, ""), G_VARIANT_TYPE_UNIT,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable, &on_reply,
                         reveal.release());
}

}  // namespace

void reveal_file(const std::string& path, GCancellable* cancellable) {
  assert_main_thread();
  auto* reveal = new Reveal{path, GObjectPtr<GCancellable>::retain(cancellable)};
  g_bus_get(G_BUS_TYPE_SESSION, cancellable, &on_bus, reveal);
}

}  // namespace kestrin::platform
