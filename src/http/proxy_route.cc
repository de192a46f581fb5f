#include "http/proxy_route.h"

#include <algorithm>
#include <cstdint>

namespace kestrin::http::internal {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a user or password. Nothing when a "%" is not followed by two hex digits,
// or when the result holds a NUL (libcurl takes C strings: it would be cut short there).
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// A host as a URL writes it: a DNS name or IPv4 address (letters, digits, "-", "." and "_"), or
// an IPv6 address in brackets. Anything else (a space, a line break, a percent sign) is refused.
bool is_host(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  if (host.front() == '[') {
    if (host.size() < 4 || host.back() != ']') return false;
    const std::string_view inner = host.substr(1, host.size() - 2);
    return std::all_of(inner.begin(), inner.end(),
                       [](char c) { return hex_value(c) >= 0 || c == ':' || c == '.'; }) &&
           inner.find(':') != std::string_view::npos;
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' ||
           c == '.' || c == '_';
  });
}

// A port: 1 to 65535 in decimal digits.
std::optional<int> port_of(std::string_view text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), is_digit)) {
    return std::nullopt;
  }
  int port = 0;
  for (const char c : text) port = port * 10 + (c - '0');
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

struct Authority {
  std::string_view userinfo;  // empty when not given
  bool has_userinfo = false;
  std::string_view host;  // brackets kept for IPv6
  std::string_view port;  // empty when not given
};

// Splits "[userinfo@]host[:port]". Nothing when the host part is not "host", "host:port",
// "[v6]" or "[v6]:port".
std::optional<Authority> split_authority(std::string_view authority) {
  Authority out;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.userinfo = authority.substr(0, at);
    out.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      out.port = rest.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) out.port = authority.substr(colon + 1);
  }
  return out;
}

// libcurl's scheme for a GIO proxy scheme (lower case), and the scheme's own port; nothing for
// a scheme libcurl (or GIO) has no proxy of.
struct Kind {
  std::string_view curl_scheme;
  int default_port;
};
std::optional<Kind> kind_of(std::string_view scheme) {
  if (scheme == "http") return Kind{"http", 80};
  if (scheme == "https") return Kind{"https", 443};
  if (scheme == "socks5") return Kind{"socks5h", 1080};
  if (scheme == "socks4a") return Kind{"socks4a", 1080};
  if (scheme == "socks4") return Kind{"socks4", 1080};
  return std::nullopt;
}

// The route of one answer; nothing when it cannot be used.
std::optional<ProxyRoute> route_of(std::string_view answer) {
  const auto separator = answer.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(answer.substr(0, separator));
  std::string_view rest = answer.substr(separator + 3);
  if (scheme == "direct") {
    if (!rest.empty()) return std::nullopt;
    return ProxyRoute{};
  }
  const std::optional<Kind> kind = kind_of(scheme);
  if (!kind) return std::nullopt;
  // Only the authority names the proxy; a path after it ("/") means nothing here.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const std::optional<Authority> authority = split_authority(rest);
  if (!authority || !is_host(authority->host)) return std::nullopt;
  int port = kind->default_port;
  if (!authority->port.empty()) {
    const std::optional<int> given = port_of(authority->port);
    if (!given) return std::nullopt;
    port = *given;
  }
  ProxyRoute route;
  route.kind = ProxyRoute::Kind::kProxy;
  route.proxy = std::string(kind->curl_scheme) + "://" + std::string(authority->host) + ":" +
                std::to_string(port);
  if (authority->has_userinfo) {
    const auto colon = authority->userinfo.find(':');
    const std::optional<std::string> user = percent_decoded(authority->userinfo.substr(0, colon));
    const std::optional<std::string> password =
        colon == std::string_view::npos ? std::optional<std::string>(std::string())
                                        : percent_decoded(authority->userinfo.substr(colon + 1));
    if (!user || !password) return std::nullopt;
    route.username = *user;
    route.password = *password;
  }
  return route;
}

}  // namespace

ProxyRoute route_from_answers(const std::vector<std::string>& answers) {
  if (answers.empty()) return ProxyRoute{};
  for (const std::string& answer : answers) {
    if (std::optional<ProxyRoute> route = route_of(answer)) return std::move(*route);
  }
  ProxyRoute unusable;
  unusable.kind = ProxyRoute::Kind::kUnusable;
  return unusable;
}

std::string describe(const ProxyRoute& route) {
  switch (route.kind) {
    case ProxyRoute::Kind::kDirect:
      return "direct";
    case ProxyRoute::Kind::kProxy:
      return "proxy " + route.proxy;
    case ProxyRoute::Kind::kUnusable:
      return "no usable proxy";
  }
  return "no usable proxy";
}

std::optional<std::string> lookup_uri(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  if (url.size() < kPrefix.size() || lower(url.substr(0, kPrefix.size())) != kPrefix) {
    return std::nullopt;
  }
  std::string_view authority = url.substr(kPrefix.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::optional<Authority> parts = split_authority(authority);
  if (!parts || !is_host(parts->host)) return std::nullopt;
  int port = 443;
  if (!parts->port.empty()) {
    const std::optional<int> given = port_of(parts->port);
    if (!given) return std::nullopt;
    port = *given;
  }
  return "https://" + lower(parts->host) + ":" + std::to_string(port);
}

}  // namespace kestrin::http::internal
