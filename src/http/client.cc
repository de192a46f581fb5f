#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "http/proxy_route.h"
#include "http/transfer.h"

namespace kestrin::http {
namespace {

using internal::CurlEasy;
using internal::CurlSlist;
using internal::Multi;

constexpr std::string_view kHttpsPrefix = "https://";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// A header name is an HTTP token (RFC 9110): anything else (a colon, a space, a line break)
// would change what the line means on the wire.
bool is_token(std::string_view name) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

// A value may not end the header line early, and libcurl takes C strings.
bool is_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool is_known_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "DELETE";
}

bool has_https_scheme(std::string_view url) {
  return url.size() >= kHttpsPrefix.size() &&
         equals_ignoring_case(url.substr(0, kHttpsPrefix.size()), kHttpsPrefix);
}

// What a debug line may say about a request: its method and its path, never the query or the
// fragment (they may carry a code), and no control characters.
std::string printable(std::string_view text) {
  constexpr std::size_t kMaxLength = 200;
  std::string out;
  for (const char c : text.substr(0, kMaxLength)) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  if (text.size() > kMaxLength) out += "...";
  return out;
}

std::string path_of(std::string_view url) {
  if (!has_https_scheme(url)) return "(not an https address)";
  std::string_view rest = url.substr(kHttpsPrefix.size());
  const auto authority_end = rest.find_first_of("/?#");
  if (authority_end == std::string_view::npos || rest[authority_end] != '/') return "/";
  rest = rest.substr(authority_end);
  return printable(rest.substr(0, rest.find_first_of("?#")));
}

// Why a transfer failed; `os_errno` is the system's error of a failed connection.
Error error_of(CURLcode code, long os_errno) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return Error::kInvalidRequest;
    // Every address is checked to be https before its transfer starts.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error::kInvalidRequest;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error::kResolve;
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ENETUNREACH || os_errno == EHOSTUNREACH || os_errno == ENETDOWN ||
          os_errno == EHOSTDOWN) {
        return Error::kNoRoute;
      }
      return Error::kConnect;
    case CURLE_PROXY:
      return Error::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return Error::kTls;
    case CURLE_OPERATION_TIMEDOUT:
      return Error::kTimeout;
    case CURLE_FILESIZE_EXCEEDED:
      return Error::kTooLarge;
    default:
      return Error::kTransport;
  }
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_location(const Response& response) {
  return std::any_of(response.headers.begin(), response.headers.end(),
                     [](const auto& h) { return equals_ignoring_case(h.first, "Location"); });
}

// The status code of a status line ("HTTP/1.1 301 Moved"), 0 when it has none.
long status_of(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  long status = 0;
  for (const char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// One exchange (the request, or one redirect it follows): its receiving side, handed to
// libcurl's callbacks.
struct Exchange {
  const Request& request;  // for its body sink
  std::size_t limit;
  bool follow;     // redirects are followed: a redirect's body is thrown away
  bool read_body;  // false: the final answer's first body byte ends the transfer
  Response response;
  long status = 0;  // of the response being received, from its status line
  std::size_t body_bytes = 0;
  bool in_body = false;    // header lines after the body are trailers: not kept
  bool decided = false;    // what becomes of this response's body is known
  bool discard = false;    // a redirect that will be followed: its body goes nowhere
  bool stopped = false;    // the body is not read: its first byte ended the transfer
  bool too_large = false;  // the body went past the limit
  bool refused = false;    // the body sink asked to stop

  // Whether the answer as received so far is a redirect this client follows.
  bool followed_redirect() const { return follow && is_redirect(status) && has_location(response); }
};

// libcurl hands every header line of every response, interim 1xx answers included; each status
// line starts the list afresh, so what is left at the end belongs to the final response.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    x.response.headers.clear();
    x.status = status_of(line);
    x.in_body = false;
    x.decided = false;
    return n;
  }
  if (x.in_body) return n;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return n;
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete continuation line: part of the previous field's value.
    if (!x.response.headers.empty()) {
      std::string& value = x.response.headers.back().second;
      const std::string_view more = trim(line);
      if (!more.empty()) {
        if (!value.empty()) value += ' ';
        value += more;
      }
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  x.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim(line.substr(colon + 1))));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  x.in_body = true;
  if (!x.decided) {
    x.decided = true;
    x.discard = x.followed_redirect();
    if (!x.discard && !x.read_body) {
      x.stopped = true;
      return 0;  // fewer bytes than given: libcurl ends the transfer with CURLE_WRITE_ERROR
    }
  }
  if (x.discard) return n;
  if (n == 0) return 0;
  if (n > x.limit - x.body_bytes) {
    x.too_large = true;
    return 0;
  }
  x.body_bytes += n;
  if (x.request.body_sink) {
    if (!x.request.body_sink(std::string_view(data, n))) {
      x.refused = true;
      return 0;
    }
  } else {
    x.response.body.append(data, n);
  }
  return n;
}

// What one exchange sends.
struct Hop {
  std::string method;
  std::string url;
  const std::string* body = nullptr;  // the request's own; null: none
  std::vector<Header> headers;
  std::string origin;  // internal::lookup_uri(url): "https://host:port"
};

// The exchange after a redirect to `url` (https, absolute) answered with `status`.
Hop next_hop(const Hop& hop, long status, std::string url, std::string origin) {
  Hop next = hop;
  next.url = std::move(url);
  if ((status == 303 && hop.method != "GET") ||
      ((status == 301 || status == 302) && hop.method == "POST")) {
    next.method = "GET";
    next.body = nullptr;
  }
  if (origin != hop.origin) {
    std::erase_if(next.headers, [](const Header& h) {
      return h.sensitive || equals_ignoring_case(h.name, "Authorization") ||
             equals_ignoring_case(h.name, "Cookie");
    });
  }
  next.origin = std::move(origin);
  return next;
}

class CurlClient final : public Client {
 public:
  CurlClient(ClientOptions options, CurlEasy easy, std::unique_ptr<Multi> multi, CurlSlist resolve)
      : options_(std::move(options)),
        easy_(std::move(easy)),
        multi_(std::move(multi)),
        resolve_(std::move(resolve)) {
    if (!options_.proxies) options_.proxies = desktop_proxy_resolver();
  }

  Result<Response, Error> send(const Request& request) override {
    route_text_.clear();
    Result<Response, Error> result = perform(request);
    if (!result) {
      log::debug("http: ", printable(request.method), " ", path_of(request.url),
                 " failed: ", to_string(result.error()),
                 route_text_.empty() ? std::string() : " (" + route_text_ + ")");
    }
    return result;
  }

 private:
  Result<Response, Error> perform(const Request& request);
  // The route to `origin`, as the desktop's resolver says.
  Result<internal::ProxyRoute, Error> route_to(const std::string& origin,
                                               std::chrono::steady_clock::time_point deadline);
  // One exchange, to its end: the answer, or the error of the whole request.
  Result<Response, Error> exchange(const Request& request, const Hop& hop,
                                   const internal::ProxyRoute& route,
                                   std::chrono::milliseconds time_left);

  ClientOptions options_;
  CurlEasy easy_;
  std::unique_ptr<Multi> multi_;
  CurlSlist resolve_;
  // For the failure's debug line: the proxy of the last exchange ("proxy http://host:port",
  // "no usable proxy"); empty when it went direct.
  std::string route_text_;
};

// The header list to send: the given headers in their order, then the removal of the headers
// libcurl would add by itself ("Accept: */*", "Expect: 100-continue", a form Content-Type).
// Nothing when a header is not fit to be sent.
Result<CurlSlist, Error> header_list(const std::vector<Header>& headers) {
  CurlSlist list;
  const auto append = [&list](const std::string& line) {
    curl_slist* const longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return false;
    list.release();
    list.reset(longer);
    return true;
  };
  const auto given = [&headers](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& h) { return equals_ignoring_case(h.name, name); });
  };
  for (const Header& h : headers) {
    if (!is_token(h.name) || !is_header_value(h.value)) return Err{Error::kInvalidRequest};
    // "Name:" with nothing after it would remove libcurl's own header of that name instead
    // of sending an empty one; "Name;" sends the field with an empty value.
    const std::string line = is_blank(h.value) ? h.name + ";" : h.name + ": " + h.value;
    if (!append(line)) return Err{Error::kTransport};
  }
  for (const std::string_view own : {"Accept", "Expect", "Content-Type"}) {
    if (!given(own) && !append(std::string(own) + ":")) return Err{Error::kTransport};
  }
  return list;
}

Result<internal::ProxyRoute, Error> CurlClient::route_to(
    const std::string& origin, std::chrono::steady_clock::time_point deadline) {
  auto answers = options_.proxies->lookup(origin, deadline);
  if (!answers) {
    switch (answers.error()) {
      case LookupError::kTimeout:
        return Err{Error::kTimeout};
      case LookupError::kCancelled:
        return Err{Error::kCancelled};
      case LookupError::kFailed:
        break;
    }
    log::debug("http: no proxy answer for ", origin, ": going direct");
    return internal::ProxyRoute{};
  }
  return internal::route_from_answers(*answers);
}

Result<Response, Error> CurlClient::perform(const Request& request) {
  if (internal::cancelled()) return Err{Error::kCancelled};
  if (!is_known_method(request.method) || request.url.find('\0') != std::string::npos ||
      !has_https_scheme(request.url)) {
    return Err{Error::kInvalidRequest};
  }
  std::optional<std::string> origin = internal::lookup_uri(request.url);
  if (!origin) return Err{Error::kInvalidRequest};
  if (auto checked = header_list(request.headers); !checked) return Err{checked.error()};
  // libcurl reads a time-out of 0 as "none"; no time at all means no answer.
  if (options_.timeout.count() <= 0) return Err{Error::kTimeout};
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;

  Hop hop{request.method, request.url, request.body ? &*request.body : nullptr, request.headers,
          std::move(*origin)};
  for (int followed = 0;;) {
    auto route = route_to(hop.origin, deadline);
    if (!route) return Err{route.error()};
    route_text_ = route->kind == internal::ProxyRoute::Kind::kDirect ? "" : describe(*route);
    if (route->kind == internal::ProxyRoute::Kind::kUnusable) return Err{Error::kConnect};
    const auto time_left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (time_left.count() <= 0) return Err{Error::kTimeout};

    auto answer = exchange(request, hop, *route, time_left);
    if (!answer) return answer;
    if (options_.max_redirects <= 0 || !is_redirect(answer->status) || !has_location(*answer)) {
      return answer;
    }
    // A redirect to follow.
    if (followed >= options_.max_redirects) return Err{Error::kRedirect};
    char* next = nullptr;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &next) != CURLE_OK ||
        next == nullptr) {
      return Err{Error::kRedirect};
    }
    std::string next_url(next);
    std::optional<std::string> next_origin = internal::lookup_uri(next_url);
    if (!has_https_scheme(next_url) || !next_origin) return Err{Error::kRedirect};
    ++followed;
    hop = next_hop(hop, answer->status, std::move(next_url), std::move(*next_origin));
  }
}

Result<Response, Error> CurlClient::exchange(const Request& request, const Hop& hop,
                                             const internal::ProxyRoute& route,
                                             std::chrono::milliseconds time_left) {
  auto headers = header_list(hop.headers);
  if (!headers) return Err{headers.error()};

  CURL* const h = easy_.get();
  // Back to the defaults, keeping the handle's caches (TLS sessions, names); the connections
  // themselves live in the multi handle.
  curl_easy_reset(h);
  Exchange x{request, options_.max_body_bytes, options_.max_redirects > 0, options_.read_body, {}};
  const long timeout_ms = static_cast<long>(std::min<std::chrono::milliseconds::rep>(
      time_left.count(), std::numeric_limits<long>::max()));

  bool ok = curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  // Redirects are followed here, one exchange each, so that each takes its own route.
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK;
  if (options_.read_body) {
    // A body announced as longer than the limit is refused before any of it is taken; the
    // count in on_body still holds for bodies of unannounced length.
    ok = ok &&
         curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                          static_cast<curl_off_t>(std::min<std::size_t>(
                              options_.max_body_bytes,
                              static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max())))) ==
             CURLE_OK;
  }
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // A transfer ended while its name is still being looked up (cancel_all(), a time-out) lets
  // the resolver thread finish on its own instead of waiting for it.
  ok = ok && curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
  // TLS verification is libcurl's default (peer and host name); stated here so that it stays.
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!options_.ca_file.empty()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str()) == CURLE_OK;
  }
  if (resolve_) ok = ok && curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_.get()) == CURLE_OK;

  // The route. An empty proxy and an empty exception list keep libcurl from reading the
  // environment's proxy variables: the desktop's answer alone decides.
  ok = ok && curl_easy_setopt(h, CURLOPT_NOPROXY, "") == CURLE_OK;
  if (route.kind == internal::ProxyRoute::Kind::kProxy) {
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, route.proxy.c_str()) == CURLE_OK;
    if (route.proxy.starts_with("http")) {
      // https through an HTTP(S) proxy: a CONNECT tunnel, whose own answer is not the
      // response's.
      ok = ok && curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    }
    if (!route.username.empty() || !route.password.empty()) {
      ok = ok && curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, route.username.c_str()) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, route.password.c_str()) == CURLE_OK;
    }
    // An HTTPS proxy is checked as the server is.
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!options_.ca_file.empty()) {
      ok = ok && curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, options_.ca_file.c_str()) == CURLE_OK;
    }
  } else {
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
  }

  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &x) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &x) == CURLE_OK;

  // The method and the body. libcurl does not copy the body; `request` outlives the transfer.
  const bool post = hop.method == "POST";
  if (hop.body != nullptr || post) {
    const std::string_view body = hop.body != nullptr ? std::string_view(*hop.body) : "";
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(body.size())) == CURLE_OK;
  } else {
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (hop.method == "DELETE" || (hop.method == "GET" && hop.body != nullptr)) {
    ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str()) == CURLE_OK;
  }
  // No cookie engine (CURLOPT_COOKIEFILE is never set), no User-Agent, no Accept-Encoding and
  // never CURLOPT_VERBOSE: libcurl does none of these unless told to.
  if (!ok) return Err{Error::kTransport};

  const Multi::Outcome outcome = multi_->run(h);
  if (outcome.cancelled) return Err{Error::kCancelled};
  // Past the limit as the body came, or as its announced length said (libcurl's own check).
  if (x.too_large || outcome.code == CURLE_FILESIZE_EXCEEDED) {
    long status = 0;
    if (!options_.answer_oversized ||
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0) {
      return Err{Error::kTooLarge};
    }
    x.response.status = status;
    x.response.body.clear();
    x.response.body_too_large = true;
    return std::move(x.response);
  }
  if (x.refused) return Err{Error::kCancelled};
  if (outcome.code != CURLE_OK && !(outcome.code == CURLE_WRITE_ERROR && x.stopped)) {
    // A proxy that answered the tunnel's CONNECT with a refusal (403, 407, 502 …).
    long connect_status = 0;
    if (curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_status) == CURLE_OK &&
        connect_status != 0 && (connect_status < 200 || connect_status > 299)) {
      return Err{Error::kConnect};
    }
    long os_errno = 0;
    if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno) != CURLE_OK) os_errno = 0;
    return Err{error_of(outcome.code, os_errno)};
  }
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0) {
    return Err{Error::kTransport};
  }
  x.response.status = status;
  return std::move(x.response);
}

}  // namespace

std::string_view to_string(Error error) {
  switch (error) {
    case Error::kInvalidRequest:
      return "invalid_request";
    case Error::kResolve:
      return "resolve";
    case Error::kNoRoute:
      return "no_route";
    case Error::kConnect:
      return "connect";
    case Error::kTls:
      return "tls";
    case Error::kTimeout:
      return "timeout";
    case Error::kTooLarge:
      return "too_large";
    case Error::kRedirect:
      return "redirect";
    case Error::kCancelled:
      return "cancelled";
    case Error::kTransport:
      return "transport";
  }
  return "transport";
}

std::vector<std::string> Response::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers) {
    if (equals_ignoring_case(n, name)) values.push_back(v);
  }
  return values;
}

Result<std::unique_ptr<Client>, Error> make_client(ClientOptions options) {
  if (!internal::curl_ready()) return Err{Error::kTransport};
  CurlEasy easy(curl_easy_init());
  if (!easy) return Err{Error::kTransport};
  std::unique_ptr<Multi> multi = Multi::create();
  if (!multi) return Err{Error::kTransport};
  CurlSlist resolve;
  for (const std::string& entry : options.resolve) {
    if (entry.find('\0') != std::string::npos) return Err{Error::kTransport};
    curl_slist* const longer = curl_slist_append(resolve.get(), entry.c_str());
    if (longer == nullptr) return Err{Error::kTransport};
    resolve.release();
    resolve.reset(longer);
  }
  return std::unique_ptr<Client>(
      new CurlClient(std::move(options), std::move(easy), std::move(multi), std::move(resolve)));
}

}  // namespace kestrin::http
