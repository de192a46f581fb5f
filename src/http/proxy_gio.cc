// GIO's proxy resolver behind http::ProxyResolver, and the desktop's resolver of the process.
#include <gio/gio.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "http/proxy_resolvers.h"
#include "http/transfer.h"

namespace kestrin::http {
namespace internal {
namespace {

// Owning GIO handles, freed where they are obtained; copies deleted (unique_ptr).
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct SourceRemove {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct StrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
using ResolverPtr = std::unique_ptr<GProxyResolver, ObjectUnref>;
using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;
using SourcePtr = std::unique_ptr<GSource, SourceRemove>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

// How long a resolver that was told to stop may take to do so before the wait ends anyway.
constexpr guint kStopGraceMs = 1000;

// The lookups running now, so that cancel_all() can tell each to stop. The lock is held while
// one is cancelled and while one leaves the list, so that no cancellable is used after it went.
struct Running {
  std::mutex mutex;
  std::vector<GCancellable*> lookups;  // guarded by mutex
};

Running& running() {
  static Running* const shared = new Running;  // never destroyed: lookups may run until exit
  return *shared;
}

// One lookup's state, filled in on the calling thread only (every callback below runs in the
// lookup's own main context, which only that thread iterates).
struct Pending {
  GCancellable* cancellable = nullptr;
  GMainContext* context = nullptr;
  bool done = false;
  bool expired = false;    // the deadline came
  bool abandoned = false;  // told to stop, and did not within the grace time
  StrvPtr answers;
  ErrorPtr error;
};

void on_lookup_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  pending->answers.reset(g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error));
  pending->error.reset(error);
  pending->done = true;
}

gboolean on_deadline(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->expired = true;
  g_cancellable_cancel(pending->cancellable);
  return G_SOURCE_REMOVE;
}

gboolean on_grace_over(gpointer data) {
  static_cast<Pending*>(data)->abandoned = true;
  return G_SOURCE_REMOVE;
}

// Runs on the thread that cancels (cancel_all()'s, or this one at the deadline): wakes the
// lookup's wait so that it sees the cancellation even when the resolver ignores it.
void on_cancelled(GCancellable* /*cancellable*/, gpointer data) {
  g_main_context_wakeup(static_cast<GMainContext*>(data));
}

SourcePtr attach_timeout(GMainContext* context, guint ms, GSourceFunc function, Pending* pending) {
  SourcePtr source(g_timeout_source_new(ms));
  g_source_set_callback(source.get(), function, pending, nullptr);
  g_source_attach(source.get(), context);
  return source;
}

guint milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<guint>(
      std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
}

class GioResolver final : public ProxyResolver {
 public:
  explicit GioResolver(ResolverPtr resolver) : resolver_(std::move(resolver)) {}

  Result<std::vector<std::string>, LookupError> lookup(
      const std::string& uri, std::chrono::steady_clock::time_point deadline) override {
    if (cancelled()) return Err{LookupError::kCancelled};
    const guint wait_ms = milliseconds_until(deadline);
    if (wait_ms == 0) return Err{LookupError::kTimeout};

    ContextPtr context(g_main_context_new());
    CancellablePtr cancellable(g_cancellable_new());
    Pending pending;
    pending.cancellable = cancellable.get();
    pending.context = context.get();
    const gulong handler =
        g_cancellable_connect(cancellable.get(), G_CALLBACK(on_cancelled), context.get(), nullptr);
    enter(cancellable.get());

    // The callback arrives in the thread-default context at the call: this lookup's own.
    g_main_context_push_thread_default(context.get());
    g_proxy_resolver_lookup_async(resolver_.get(), uri.c_str(), cancellable.get(), on_lookup_done,
                                  &pending);
    SourcePtr deadline_source = attach_timeout(context.get(), wait_ms, on_deadline, &pending);
    SourcePtr grace;
    while (!pending.done && !pending.abandoned) {
      if (!grace && g_cancellable_is_cancelled(cancellable.get())) {
        grace = attach_timeout(context.get(), kStopGraceMs, on_grace_over, &pending);
      }
      g_main_context_iteration(context.get(), TRUE);
    }
    deadline_source.reset();
    grace.reset();
    g_main_context_pop_thread_default(context.get());

    leave(cancellable.get());
    g_cancellable_disconnect(cancellable.get(), handler);

    if (cancelled()) return Err{LookupError::kCancelled};
    if (pending.expired) return Err{LookupError::kTimeout};
    if (!pending.done) return Err{LookupError::kCancelled};
    if (pending.error) {
      // The message may quote the PAC file's address, credentials and all: only its kind.
      log::debug("http: proxy lookup failed: ", g_quark_to_string(pending.error->domain), " ",
                 pending.error->code);
      return Err{LookupError::kFailed};
    }
    std::vector<std::string> answers;
    for (gchar** p = pending.answers.get(); p != nullptr && *p != nullptr; ++p) {
      answers.emplace_back(*p);
    }
    return answers;
  }

 private:
  static void enter(GCancellable* cancellable) {
    {
      Running& r = running();
      std::lock_guard lock(r.mutex);
      r.lookups.push_back(cancellable);
    }
    // cancel_all() sets its flag before it cancels the lookups it finds: a lookup that entered
    // too late for it sees the flag here.
    if (cancelled()) g_cancellable_cancel(cancellable);
  }

  static void leave(GCancellable* cancellable) {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    r.lookups.erase(std::remove(r.lookups.begin(), r.lookups.end(), cancellable), r.lookups.end());
  }

  ResolverPtr resolver_;
};

}  // namespace

std::shared_ptr<ProxyResolver> gio_resolver(GProxyResolver* resolver) {
  return std::make_shared<GioResolver>(ResolverPtr(G_PROXY_RESOLVER(g_object_ref(resolver))));
}

void cancel_lookups() {
  Running& r = running();
  std::lock_guard lock(r.mutex);
  for (GCancellable* cancellable : r.lookups) g_cancellable_cancel(cancellable);
}

}  // namespace internal

std::shared_ptr<ProxyResolver> desktop_proxy_resolver() {
  // Made on first use, on whichever thread asks first; GIO's default resolver is made there too,
  // outside any lookup's own main context, so that it follows later changes of the desktop's
  // settings through the program's main loop.
  static const std::shared_ptr<ProxyResolver> shared = internal::cached_resolver(
      internal::gio_resolver(g_proxy_resolver_get_default()), internal::kRouteCacheTime);
  return shared;
}

}  // namespace kestrin::http
