#include "policy/cookies.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace kestrin::policy {
namespace {

constexpr std::string_view kWebApiPath = "/api/v1/web/";

bool equals_ascii_lowered(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != lower[i]) {
      return false;
    }
  }
  return true;
}

bool domain_matches(const std::optional<std::string>& domain, const Hosts& hosts) {
  if (!domain) {
    return false;
  }
  std::string_view d = *domain;
  while (!d.empty() && d.front() == '.') {
    d.remove_prefix(1);
  }
  return equals_ascii_lowered(d, hosts.app) || equals_ascii_lowered(d, hosts.root);
}

bool not_expired(const std::optional<std::int64_t>& expires, std::int64_t now) {
  return !expires || *expires > now;
}

// Would a cookie with this path be sent with a request to /api/v1/web/...?
bool path_matches(const std::optional<std::string>& path) {
  std::string_view p = path ? std::string_view(*path) : std::string_view("/");
  if (p == "/" || p == kWebApiPath) {
    return true;
  }
  while (!p.empty() && p.back() == '/') {
    p.remove_suffix(1);
  }
  // p plus one "/" must be a leading part of kWebApiPath.
  return p.size() < kWebApiPath.size() && kWebApiPath.starts_with(p) &&
         kWebApiPath[p.size()] == '/';
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// True when `text` is valid UTF-8 and none of its characters is a control character, ";" or,
// when `allow_equals` is false, "=".
bool clean_text(std::string_view text, bool allow_equals) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto [c, valid] = utf8::decode_next(text, pos);
    if (!valid || is_control(c) || c == U';' || (!allow_equals && c == U'=')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> cookie_header(std::span<const Cookie> cookies,
                                         std::int64_t now_unix_seconds, const Hosts& hosts) {
  // The views point into `cookies`; string_view compares characters as unsigned bytes.
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  pairs.reserve(cookies.size());
  for (const Cookie& cookie : cookies) {
    if (domain_matches(cookie.domain, hosts) && not_expired(cookie.expires, now_unix_seconds) &&
        path_matches(cookie.path) && clean_text(cookie.name, /*allow_equals=*/false) &&
        clean_text(cookie.value, /*allow_equals=*/true)) {
      pairs.emplace_back(cookie.name, cookie.value);
    }
  }
  std::sort(pairs.begin(), pairs.end());

  std::string header;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [name, value] = pairs[i];
    if (i > 0 && pairs[i - 1].first == name) {
      // Sorted by value too, so a different value for the same name shows up here.
      if (pairs[i - 1].second != value) {
        return std::nullopt;
      }
      continue;
    }
    if (i > 0) {
      header += "; ";
    }
    header.append(name).append("=").append(value);
  }
  return header;
}

}  // namespace kestrin::policy
