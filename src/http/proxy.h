// The route of the shell's own requests: the same as the web view's.
//
// The web view follows the desktop's proxy settings through GIO's default proxy resolver:
// GNOME's settings (org.gnome.system.proxy: none, manual, or automatic from a PAC address) on a
// GNOME desktop, libproxy (the environment's https_proxy, no_proxy … and the desktop's own
// settings where it has a module for them) elsewhere. Every request of an http::Client asks the
// same resolver about its address and takes the answer to libcurl, so that the shell's requests
// and the pages in the window leave by one road: both through the proxy where one is mandatory,
// both direct where the desktop says "no proxy" (whatever the environment holds: libcurl never
// reads proxy variables by itself).
//
// What the resolver is asked: "https://host:port" of each request, and of each redirect it
// follows (never a path or a query). Its answers are cached per address for 30 seconds, so that
// a series of requests (a poll cycle, a sign-in) asks once; a change of the desktop's settings
// reaches the shell's requests within that time. A resolver that fails means direct, with one
// debug line. How each answer maps to libcurl's proxy setting: http/proxy_route.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrin::http {

enum class LookupError : std::uint8_t {
  kFailed,     // the resolver could not answer (the request then goes direct)
  kTimeout,    // the deadline came first
  kCancelled,  // cancel_all() (http/client.h) ran
};

// Where the answers come from: the desktop's resolver, or a fixed table in tests.
class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  // The answers for `uri` ("https://host:port") as GIO writes them, best first: "direct://",
  // "http://[user:password@]host:port", "socks5://host:port" … Blocking: call on a worker.
  // Gives up at `deadline` and when cancel_all() runs. Any thread, several at once.
  virtual Result<std::vector<std::string>, LookupError> lookup(
      const std::string& uri, std::chrono::steady_clock::time_point deadline) = 0;
};

// GIO's default proxy resolver, the web view's, with the 30-second cache above; shared by the
// whole process. What every Client uses unless its ClientOptions name another. Any thread.
std::shared_ptr<ProxyResolver> desktop_proxy_resolver();

// The route a request to `url` takes now, for people: "direct", "proxy http://host:port" (the
// proxy's address, never its credentials), "no usable proxy", "direct (the proxy lookup
// failed)", "unknown (…)" when no answer came within 10 seconds or the program is ending, or
// "not an https address". Asks `resolver` (the desktop's when null). Blocking: call on a
// worker.
std::string route_for(std::string_view url, ProxyResolver* resolver = nullptr);

}  // namespace kestrin::http
