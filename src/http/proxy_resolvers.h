// Inside the http module (and its tests): the resolvers behind desktop_proxy_resolver().
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "http/proxy.h"

typedef struct _GProxyResolver GProxyResolver;  // GIO's, as gio/gio.h declares it

namespace kestrin::http::internal {

// How long an answer of the desktop's resolver is kept.
inline constexpr std::chrono::seconds kRouteCacheTime{30};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Keeps each answer of `inner` per URI for `keep` after it arrived; a failed lookup is not kept
// (the next request asks again). The lock covers only the table, never a lookup: requests to
// the same address may ask side by side. Any thread.
std::shared_ptr<ProxyResolver> cached_resolver(
    std::shared_ptr<ProxyResolver> inner, std::chrono::steady_clock::duration keep,
    Clock now = [] { return std::chrono::steady_clock::now(); });

// GIO's `resolver` (a reference is taken) behind the ProxyResolver interface. Each lookup runs
// GIO's asynchronous lookup in a main context of its own on the calling thread, so that the
// deadline and cancel_all() end the wait at once (the resolver is told through a GCancellable;
// a resolver that does not stop is left after one more second). Errors from GIO leave one
// debug line with the error's domain and code (its message may quote a PAC address).
std::shared_ptr<ProxyResolver> gio_resolver(GProxyResolver* resolver);

// Cancels every GIO lookup running now; called by cancel_all(), whose flag then refuses later
// ones. Any thread.
void cancel_lookups();

}  // namespace kestrin::http::internal
