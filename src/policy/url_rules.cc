#include "policy/url_rules.h"

#include <string>

namespace kestrin::policy {
namespace {

constexpr std::uint16_t kHttpsPort = 443;

// "/prefix" itself or anything below "/prefix/".
bool path_is_or_is_below(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) {
    return false;
  }
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

bool has_user_info(const url::Url& u) { return !u.username().empty() || !u.password().empty(); }

}  // namespace

bool internal(const url::Url& u, const Hosts& hosts) {
  if (u.scheme() != "https") {
    return false;
  }
  if (u.port_or_default() != kHttpsPort) {
    return false;
  }
  if (has_user_info(u)) {
    return false;
  }
  if (!u.has_host()) {
    return false;
  }
  const std::string_view host = u.hostname();
  if (host == hosts.app || host == hosts.api || host == hosts.booking || host == hosts.galleries ||
      host == hosts.sites) {
    return true;
  }
  return host == hosts.root && path_is_or_is_below(u.pathname(), "/docs");
}

bool external(const url::Url& u) {
  if (u.scheme() != "https" && u.scheme() != "mailto") {
    return false;
  }
  return !has_user_info(u);
}

std::optional<url::Url> app_target(std::string_view text, const Hosts& hosts) {
  const auto base = url::Url::parse("https://" + hosts.app);
  if (!base) {
    return std::nullopt;
  }
  auto target = url::Url::parse(text, &*base);
  if (!target) {
    return std::nullopt;
  }
  if (!internal(*target, hosts) || target->hostname() != hosts.app ||
      !path_is_or_is_below(target->pathname(), "/app")) {
    return std::nullopt;
  }
  return target;
}

std::optional<url::Url> deep_link(std::string_view text, const Hosts& hosts) {
  // Dot segments are refused on the raw text, before the parser gets a chance to resolve them
  // (also in their escaped form, which the parser treats as dots too).
  if (text.find("/../") != std::string_view::npos || text.find("/./") != std::string_view::npos) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '%' && text[i + 1] == '2' && (text[i + 2] == 'e' || text[i + 2] == 'E')) {
      return std::nullopt;
    }
  }

  const auto link = url::Url::parse(text);
  if (!link || link->scheme() != "kestrin" || !link->has_host() || link->hostname() != "open" ||
      has_user_info(*link) || link->port() || link->query()) {
    return std::nullopt;
  }

  // kestrin://open/settings#billing asks for /app/settings#billing; kestrin://open for /app.
  std::string target = "/app";
  target += link->pathname();
  if (const auto fragment = link->fragment()) {
    target += '#';
    target += *fragment;
  }
  return app_target(target, hosts);
}

}  // namespace kestrin::policy
