// Inside the http module (and its tests): the pure rules that turn what the desktop's proxy
// resolver says about an address into the route libcurl takes. No I/O, no GIO.
//
// The resolver's answers are GIO's proxy URIs, best first: "direct://", or
// "scheme://[user[:password]@]host[:port]" with the user and password percent-encoded. They come
// from the user's settings, the environment or a PAC script, so each is checked before use; one
// that does not parse is passed over like one of an unknown kind.
//
//   GIO's answer              libcurl's CURLOPT_PROXY
//   direct://                 ""  (no proxy; libcurl reads no environment variable either)
//   http://host:port          http://host:port    (CONNECT tunnel for https)
//   https://host:port         https://host:port   (TLS to the proxy too, verified like the target)
//   socks5://host:port        socks5h://host:port (the proxy resolves the name, as GIO's SOCKS5)
//   socks4a://host:port       socks4a://host:port (the proxy resolves the name)
//   socks4://host:port        socks4://host:port  (the name resolved here, as GIO's SOCKS4)
//   socks://, anything else   passed over: GIO has no handler for it, so the web view passes it
//                             over too and tries the next answer
//
// The first answer that is usable wins. A missing port is the scheme's own (80, 443, 1080 for
// SOCKS), as GIO takes it. Credentials go to libcurl apart from the proxy's address
// (CURLOPT_PROXYUSERNAME / CURLOPT_PROXYPASSWORD), never into the text for people.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::http::internal {

struct ProxyRoute {
  enum class Kind {
    kDirect,    // no proxy
    kProxy,     // through `proxy`
    kUnusable,  // the resolver named only proxies that cannot be used: the request fails, as
                // the web view's connection does
  };
  Kind kind = Kind::kDirect;
  // kProxy: libcurl's CURLOPT_PROXY, "scheme://host:port" (scheme http, https, socks4, socks4a
  // or socks5h; an IPv6 host in brackets). Holds no credentials.
  std::string proxy;
  // kProxy: the credentials, percent-decoded; empty when none were given.
  std::string username;
  std::string password;

  bool operator==(const ProxyRoute&) const = default;
};

// The route for the resolver's answers, in their order. No answer at all means direct.
ProxyRoute route_from_answers(const std::vector<std::string>& answers);

// For people and debug lines: "direct", "proxy http://host:port" or "no usable proxy". Never
// holds credentials.
std::string describe(const ProxyRoute& route);

// What the resolver is asked for a request to `url` (an https URL): "https://host:port", the
// scheme, host (lower case) and port (443 when not given) alone, as the web view asks for its
// connections; no user, path, query or fragment reaches the resolver or a PAC script. Nothing
// when `url` is not an https URL with a host.
std::optional<std::string> lookup_uri(std::string_view url);

}  // namespace kestrin::http::internal
