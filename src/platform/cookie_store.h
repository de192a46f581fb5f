// The main web view's cookie store: every cookie listed as plain records, and cookies that the
// shell's own requests received stored into it (so that the web view's pages send them). The
// store persists with the web view's own storage.
//
// Main thread only. Answers arrive on the main thread, and never after shutdown().
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gobject_ptr.h"
#include "policy/cookies.h"

namespace kestrin::platform {

struct SoupCookieDeleter {
  void operator()(SoupCookie* cookie) const noexcept { soup_cookie_free(cookie); }
};
using SoupCookiePtr = std::unique_ptr<SoupCookie, SoupCookieDeleter>;

// One Set-Cookie header value of a response from https://<host>/, parsed by RFC 6265 (libsoup):
// a cookie without a Domain attribute gets `host` as its domain. Nothing when it does not parse.
// Any thread.
SoupCookiePtr parse_set_cookie(std::string_view value, std::string_view host);

// A cookie as a plain record: name, value, domain, path, expiry (none for a session cookie).
policy::Cookie cookie_record(const SoupCookie* cookie);

class CookieStore {
 public:
  explicit CookieStore(WebKitCookieManager* manager);
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // Every cookie of the store; nothing when they cannot be listed.
  void list(std::function<void(std::optional<std::vector<policy::Cookie>>)> done);
  // Stores `cookie`; false when it could not be stored.
  void add(SoupCookiePtr cookie, std::function<void(bool stored)> done);

  // Cancels the calls in flight; their answers never come. Idempotent.
  void shutdown();

 private:
  GObjectPtr<WebKitCookieManager> manager_;
  GObjectPtr<GCancellable> cancellable_;
};

}  // namespace kestrin::platform
