#include "http/http.h"

#include <curl/curl.h>

#include <memory>

#include "http/transfer.h"

namespace kestrin::http {
namespace {

using internal::CurlEasy;
using internal::CurlSlist;
using internal::Multi;

// The body is never read: the first byte of the final response's body ends the transfer (the
// status line and headers have arrived by then). libcurl skips the bodies of the redirects it
// follows without handing them here.
struct BodyStop {
  bool reached = false;
};

std::size_t stop_at_body(char* /*data*/, std::size_t /*size*/, std::size_t /*count*/, void* user) {
  static_cast<BodyStop*>(user)->reached = true;
  return 0;  // fewer bytes than given: libcurl ends the transfer with CURLE_WRITE_ERROR
}

}  // namespace

bool reachable(std::string_view url, const ReachOptions& options) {
  // libcurl reads a time-out of 0 as "none"; no time at all means no answer. libcurl takes
  // C strings, so an address with a NUL inside would be cut short there: it is refused.
  if (options.timeout.count() <= 0 || url.find('\0') != std::string_view::npos ||
      !internal::curl_ready() || internal::cancelled()) {
    return false;
  }
  CurlEasy handle(curl_easy_init());
  if (!handle) {
    return false;
  }
  // A multi handle of its own, so that cancel_all() ends the wait at once.
  const std::unique_ptr<Multi> multi = Multi::create();
  if (!multi) {
    return false;
  }
  CURL* const h = handle.get();
  const std::string address(url);
  BodyStop body;
  CurlSlist resolve;
  if (!options.resolve.empty()) {
    resolve.reset(curl_slist_append(nullptr, options.resolve.c_str()));
    if (!resolve) {
      return false;
    }
  }
  const long timeout_ms = static_cast<long>(options.timeout.count());

  bool ok = curl_easy_setopt(h, CURLOPT_URL, address.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // A transfer ended while its name is still being looked up (cancel_all(), a time-out) lets
  // the resolver thread finish on its own instead of waiting for it.
  ok = ok && curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stop_at_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  // TLS verification is libcurl's default (peer and host name); stated here so that it stays.
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!options.ca_file.empty()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str()) == CURLE_OK;
  }
  if (resolve) {
    ok = ok && curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK;
  }
  // No cookie engine (CURLOPT_COOKIEFILE is never set) and no User-Agent: libcurl sends
  // neither unless told to.
  if (!ok) {
    return false;
  }

  const Multi::Outcome outcome = multi->run(h);
  if (outcome.cancelled) {
    return false;
  }
  if (outcome.code != CURLE_OK && !(outcome.code == CURLE_WRITE_ERROR && body.reached)) {
    return false;
  }
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    return false;
  }
  return status >= 200 && status <= 299;
}

}  // namespace kestrin::http
