// The shell's own HTTPS client (libcurl): https only, a total time-out per request, bounded
// response bodies, redirects only where asked for. Blocking calls; run them on a worker thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kestrin::http {

struct ReachOptions {
  std::chrono::milliseconds timeout{10'000};
  // For tests that run their own TLS server: the CA bundle to trust instead of the system's,
  // and a fixed address for a host ("host:443:127.0.0.1", libcurl's CURLOPT_RESOLVE form).
  // Empty means the system's defaults.
  std::string ca_file;
  std::string resolve;
};

// GET `url` with no cookies and none of the shell's own headers, following redirects (at most
// 10, https only). True exactly when a response arrives within the time-out and its final
// status is 200 to 299; the body is not read (its first byte ends the transfer). Every failure
// reads as false, a time-out of zero or less included, and so does a check that cancel_all()
// (http/client.h) ends or that starts after it.
bool reachable(std::string_view url, const ReachOptions& options = {});

}  // namespace kestrin::http
