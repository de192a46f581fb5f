// The Cookie header that the shell's own requests to the service carry, built from the web
// view's cookies. Pure, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "policy/hosts.h"

namespace kestrin::policy {

// One cookie of the web view's cookie store, as the store lists it.
struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<std::int64_t> expires;  // Unix seconds; nothing for a session cookie
};

// The Cookie header value for requests to the service's /api/v1/web/ endpoints: "a=1; b=2".
//
// A cookie takes part when its domain, without leading dots and with ASCII letters lowered, is
// the app host or the root host; it has not expired at `now_unix_seconds` (an expiry must be
// strictly later); its path (missing: "/") would be sent to /api/v1/web/; its name has no
// control character (U+0000-U+001F, U+007F-U+009F), ";" or "="; and its value is valid UTF-8
// without a control character or ";". A cookie with a name or value that is not valid UTF-8
// does not take part.
//
// Pairs are sorted by name in byte order and joined with "; ". No taking-part cookie gives the
// empty text. Two taking-part cookies with the same name and different values give nothing:
// the service could not tell which one is meant.
std::optional<std::string> cookie_header(std::span<const Cookie> cookies,
                                         std::int64_t now_unix_seconds, const Hosts& hosts);

}  // namespace kestrin::policy
