// For the http module's tests only: a GIO proxy resolver (a GProxyResolver of its own type)
// that never answers until it is cancelled, or fails at once; for the GIO adapter's waits.
#pragma once

#include <gio/gio.h>

#include <atomic>

namespace kestrin::http::testing {

struct TestResolver {
  GObject parent;
  bool fail;  // fail every lookup at once instead of holding it
};
struct TestResolverClass {
  GObjectClass parent_class;
};

// Lookups that have started, all resolvers of this type together.
inline std::atomic<int> test_resolver_lookups{0};

// Runs once, when the lookup's cancellable is cancelled: ends the lookup and lets its task go.
inline void test_resolver_cancelled(GCancellable* /*cancellable*/, gpointer task) {
  g_task_return_new_error(G_TASK(task), G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
  g_object_unref(task);
}

inline void test_resolver_lookup_async(GProxyResolver* resolver, const gchar* /*uri*/,
                                       GCancellable* cancellable, GAsyncReadyCallback callback,
                                       gpointer data) {
  ++test_resolver_lookups;
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  if (reinterpret_cast<TestResolver*>(resolver)->fail || cancellable == nullptr) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED,
                            "no proxy for http://user:secret@pac.kestrin.test/");
    g_object_unref(task);
    return;
  }
  // Held until cancelled (every test cancels it, through a deadline or cancel_all()).
  g_cancellable_connect(cancellable, G_CALLBACK(test_resolver_cancelled), task, nullptr);
}

inline gchar** test_resolver_lookup_finish(GProxyResolver* /*resolver*/, GAsyncResult* result,
                                           GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

inline gchar** test_resolver_lookup(GProxyResolver* /*resolver*/, const gchar* /*uri*/,
                                    GCancellable* /*cancellable*/, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "asynchronous only");
  return nullptr;
}

inline gboolean test_resolver_is_supported(GProxyResolver* /*resolver*/) { return TRUE; }

inline void test_resolver_interface_init(gpointer iface, gpointer /*data*/) {
  auto* resolver = static_cast<GProxyResolverInterface*>(iface);
  resolver->is_supported = test_resolver_is_supported;
  resolver->lookup = test_resolver_lookup;
  resolver->lookup_async = test_resolver_lookup_async;
  resolver->lookup_finish = test_resolver_lookup_finish;
}

inline GType test_resolver_get_type() {
  static const GType type = [] {
    const GType t = g_type_register_static_simple(
        G_TYPE_OBJECT, "KestrinTestResolver", sizeof(TestResolverClass), nullptr,
        sizeof(TestResolver), nullptr, static_cast<GTypeFlags>(0));
    static const GInterfaceInfo info = {test_resolver_interface_init, nullptr, nullptr};
    g_type_add_interface_static(t, G_TYPE_PROXY_RESOLVER, &info);
    return t;
  }();
  return type;
}

// A new resolver (the caller owns the reference): one that holds every lookup until it is
// cancelled, or, with `fail`, one that fails every lookup.
inline GProxyResolver* new_test_resolver(bool fail) {
  auto* resolver = static_cast<TestResolver*>(g_object_new(test_resolver_get_type(), nullptr));
  resolver->fail = fail;
  return G_PROXY_RESOLVER(resolver);
}

}  // namespace kestrin::http::testing
