// Fuzzes the parser: the bytes before the first newline are the input, the bytes after it (when
// there is a newline) the base. Newlines are dropped by the parser anyway, so using one as the
// separator costs no coverage of the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using kestrin::url::Url;

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "invariant broken: %s\n  first:  %s\n  second: %s\n", what, a.c_str(),
               b.c_str());
  std::abort();
}

void check(bool ok, const char* what, const std::string& a, const std::string& b = "") {
  if (!ok) fail(what, a, b);
}

// The href rebuilt from the accessors.
std::string rebuild(const Url& u) {
  std::string out = u.protocol();
  if (u.has_host()) {
    out += "//";
    if (!u.username().empty() || !u.password().empty()) {
      out += u.username();
      if (!u.password().empty()) {
        out += ':';
        out += u.password();
      }
      out += '@';
    }
    out += u.host();
  } else if (!u.has_opaque_path() && u.path_segments().size() > 1 && u.path_segments()[0].empty()) {
    out += "/.";
  }
  out += u.pathname();
  if (u.query()) {
    out += '?';
    out += *u.query();
  }
  if (u.fragment()) {
    out += '#';
    out += *u.fragment();
  }
  return out;
}

void check_url(const Url& u, const Url* base) {
  const std::string& href = u.href();

  // Every serialization is printable ASCII (spaces only inside an opaque path).
  for (const char c : href) {
    const auto b = static_cast<unsigned char>(c);
    check(b > 0x20 || (b == 0x20 && u.has_opaque_path()), "href has a control or non-ASCII byte",
          href);
    check(b < 0x7F, "href has a non-ASCII byte", href);
  }
  check(rebuild(u) == href, "accessors do not rebuild href", href, rebuild(u));

  // Accessors that must agree with each other.
  check(u.protocol() == std::string(u.scheme()) + ":", "protocol", href);
  check(u.has_host() || u.hostname().empty(), "hostname without host", href);
  check(u.port().has_value() == (u.host().size() != u.hostname().size()), "host and port", href);
  check(!u.port() || u.port_or_default() == u.port(), "port_or_default", href);
  check(!u.has_opaque_path() || u.path_segments().empty(), "opaque path with segments", href);
  check(!u.is_special() || !u.has_opaque_path(), "special URL with opaque path", href);
  check(!u.is_special() || u.has_host(), "special URL without host", href);
  check(u.search().empty() || u.search() == "?" + std::string(*u.query()), "search", href);
  check(u.hash().empty() || u.hash() == "#" + std::string(*u.fragment()), "hash", href);

  // The serialization parses back to itself, with or without the base, and keeps its origin.
  const std::string origin = u.origin();
  const std::optional<Url> again = Url::parse(href);
  check(again.has_value(), "href does not parse", href);
  check(again->href() == href, "href is not stable", href, again->href());
  check(again->origin() == origin, "origin is not stable", origin, again->origin());
  if (base != nullptr) {
    const std::optional<Url> against_base = Url::parse(href, base);
    check(against_base && against_base->href() == href, "href changes against the base", href,
          against_base ? against_base->href() : "(failure)");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = bytes.find('\n');
  const std::string_view input = bytes.substr(0, newline);

  std::optional<Url> base;
  if (newline != std::string_view::npos) {
    base = Url::parse(bytes.substr(newline + 1));
    if (!base) return 0;
    check_url(*base, nullptr);
  }
  const std::optional<Url> u = Url::parse(input, base ? &*base : nullptr);
  if (u) check_url(*u, base ? &*base : nullptr);
  return 0;
}
