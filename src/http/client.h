// The shell's own HTTPS requests to the service and the update server: one request in, a status
// with headers and body (or a transport error) out. Every native request of the program goes
// through a Client made by make_client(); the reachability check (http/http.h) is one of them.
//
// A Client is made once and kept for a series of requests (one sign-in, the poller's life, one
// update), so that its connections are reused. Every request is https only, has a total time-out
// from its start until its body has been read (the route's lookup and every redirect included),
// a bounded body, and follows redirects only when the client was made to (https only then too).
// TLS is checked against the system's trusted certificates, also through a proxy. No cookie
// engine, no User-Agent of its own: a request carries exactly the headers it is given, in their
// order, plus what the protocol needs (Host first, Content-Length last when there is a body); no
// Accept, Accept-Encoding or Expect.
//
// Route: each request, and each redirect it follows, takes the route the web view takes to the
// same address: the desktop's proxy resolver (GIO's, http/proxy.h) is asked, and its answer
// goes to libcurl (direct, or an HTTP, HTTPS or SOCKS proxy; https through an HTTP proxy is a
// CONNECT tunnel). libcurl never reads a proxy variable of the environment by itself. When the
// resolver names only proxies that cannot be used the request fails with kConnect, as the web
// view's connection does; when the resolver fails the request goes direct.
//
// Redirects, when followed: 301, 302, 303, 307 and 308 with a Location; 303 (and 301 or 302 after
// a POST) continue as a GET without a body, 307 and 308 repeat the request. A redirect to another
// origin (scheme, host or port) drops the headers marked sensitive and any Authorization or
// Cookie header. The bodies of followed redirects are read and thrown away.
//
// Headers marked sensitive (a bearer token) and proxy credentials never appear in an error text,
// a log line or a debug trace; the client writes no log of its own beyond one line per failure
// that names the method, the path (never the query), the error and, when a proxy was on the
// way, the proxy's address.
//
// Blocking: call send() on a worker thread. One Client serves one request at a time; use a
// Client per thread when requests run side by side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "http/proxy.h"

namespace kestrin::http {

enum class Error : std::uint8_t {
  kInvalidRequest,  // not an https URL, a NUL in the URL, a header name that is not an HTTP
                    // token, a header value with CR, LF or NUL, a method other than GET,
                    // POST and DELETE
  kResolve,         // the host's name (or the proxy's) could not be resolved
  kNoRoute,         // no route to the host (or the proxy): the network is unreachable or down
  kConnect,         // the host (or the proxy on the way) could not be reached otherwise (the
                    // connection was refused), the proxy refused the tunnel, or no proxy the
                    // desktop named can be used
  kTls,             // the TLS handshake or the certificate check failed
  kTimeout,         // the total time-out ran out (or was zero or less)
  kTooLarge,        // the body was longer than the client's limit
  kRedirect,        // a redirect to something other than https, or too many of them
  kCancelled,       // the request was cancelled (the program is ending), or a body sink
                    // refused more data
  kTransport,       // any other failure of the exchange
};

// "invalid_request", "connect", "tls", "timeout", "too_large", "redirect", "cancelled",
// "transport": for debug lines and test output.
std::string_view to_string(Error error);

struct Header {
  std::string name;
  std::string value;
  // Kept out of every error text and log line (an Authorization header).
  bool sensitive = false;
};

struct Request {
  std::string method = "GET";       // GET, POST, DELETE
  std::string url;                  // absolute https URL
  std::vector<Header> headers;      // sent in this order; an empty value is sent empty
  std::optional<std::string> body;  // sent as is (the caller sets Content-Type); a POST
                                    // without one sends an empty body
  // When set, the body of the final response is handed here piece by piece instead of being
  // kept in Response::body; returning false ends the request with kCancelled. The client's body
  // limit still applies to the whole.
  std::function<bool(std::string_view)> body_sink;
};

struct Response {
  long status = 0;
  // The final response's header fields in the order received (not those of redirects it
  // followed); names as sent, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body went past the client's limit and was not read (ClientOptions::answer_oversized);
  // `body` is then empty.
  bool body_too_large = false;

  // The values of every header field named `name` (ASCII case-insensitive), in order.
  std::vector<std::string> header_values(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

// The interface every user of the network codes against; tests give a fake.
class Client {
 public:
  virtual ~Client() = default;
  virtual Result<Response, Error> send(const Request& request) = 0;
};

struct ClientOptions {
  std::chrono::milliseconds timeout{15'000};  // per request, body included
  std::size_t max_body_bytes = 512 * 1024;
  // False: a body past max_body_bytes fails the request (kTooLarge). True: the final answer is
  // still an answer, with its status and headers, an empty body and body_too_large set (the
  // rest of the body is not read), for a caller to whom the status matters.
  bool answer_oversized = false;
  int max_redirects = 0;  // 0: a 3xx reply is the final answer
  // False: the final answer's body is not read. Its first byte ends the request, which then
  // succeeds with the status and headers and an empty body (a body sink is not called); an
  // answer that never ends still counts as an answer.
  bool read_body = true;
  // Where each request's route comes from; null: the desktop's (desktop_proxy_resolver()).
  std::shared_ptr<ProxyResolver> proxies;
  // For tests that run their own TLS server: the CA bundle to trust instead of the system's
  // (for the server and for an HTTPS proxy), and fixed addresses ("host:443:127.0.0.1",
  // libcurl's CURLOPT_RESOLVE form). Empty means the system's defaults.
  std::string ca_file;
  std::vector<std::string> resolve;
};

// The one builder of native clients (libcurl). Fails only when libcurl cannot be set up.
Result<std::unique_ptr<Client>, Error> make_client(ClientOptions options = {});

// Ends every running request at once (kCancelled), also one still asking the desktop for its
// route, and makes every later one fail the same way, reachable() (http/http.h) included. Called
// when the program quits, so that no network wait holds up its end. Cannot be undone. Any
// thread.
void cancel_all();

}  // namespace kestrin::http
