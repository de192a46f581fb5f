// The shell's own HTTPS requests to the service and the update server: one request in, a status
// with headers and body (or a transport error) out.
//
// A Client is made once and kept for a series of requests (one sign-in, the poller's life, one
// update), so that its connections are reused. Every request is https only, has a total time-out
// from its start until its body has been read, a bounded body, and follows redirects only when
// the client was made to (https only then too). TLS is checked against the system's trusted
// certificates. No cookie engine, no User-Agent of its own: a request carries exactly the
// headers it is given, in their order, plus what the protocol needs (Host first, Content-Length
// last when there is a body); no Accept, Accept-Encoding or Expect.
//
// Headers marked sensitive (a bearer token) never appear in an error text, a log line or a
// debug trace; the client writes no log of its own beyond one line per failure that names the
// method, the path (never the query) and the error.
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

namespace kestrin::http {

enum class Error : std::uint8_t {
  kInvalidRequest,  // not an https URL, a NUL in the URL, a header name that is not an HTTP
                    // token, a header value with CR, LF or NUL, a method other than GET,
                    // POST and DELETE
  kConnect,         // the host could not be resolved or reached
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
  int max_redirects = 0;  // 0: a 3xx reply is the final answer
  // For tests that run their own TLS server: the CA bundle to trust instead of the system's,
  // and fixed addresses ("host:443:127.0.0.1", libcurl's CURLOPT_RESOLVE form). Empty means the
  // system's defaults.
  std::string ca_file;
  std::vector<std::string> resolve;
};

// The libcurl client. Fails only when libcurl cannot be set up.
Result<std::unique_ptr<Client>, Error> make_client(ClientOptions options = {});

// Ends every running request at once (kCancelled) and makes every later one fail the same way,
// reachable() (http/http.h) included. Called when the program quits, so that no network wait
// holds up its end. Cannot be undone. Any thread.
void cancel_all();

}  // namespace kestrin::http
