// The reachability check: is the service there? One GET through an http::Client (http/client.h),
// so it takes the same route as every other request of the shell and as the web view.
#pragma once

#include <string_view>

#include "http/client.h"

namespace kestrin::http {

// The check's client: a total time-out of 10 seconds, at most 10 redirects (https only), and
// the final answer's body not read (its first byte ends the request).
ClientOptions reachability_options();

// GET `url` through `client`, with no cookies and none of the shell's own headers. True exactly
// when an answer arrives and its final status is 200 to 299; every failure reads as false (a
// time-out, a refused route, an address that is not https, cancel_all()). Blocking: call on a
// worker.
bool reachable(Client& client, std::string_view url);

// The same through a client made with `options`, for one check: following redirects (at most
// 10, https only), true exactly when a response arrives within the time-out and its final status
// is 200 to 299; the body is not read. Every failure reads as false, a time-out of zero or less
// included, and so does a check that cancel_all() (http/client.h) ends or that starts after it.
bool reachable(std::string_view url, const ClientOptions& options = reachability_options());

}  // namespace kestrin::http
