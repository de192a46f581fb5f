// A URL parser and serializer following the WHATWG URL standard (https://url.spec.whatwg.org/),
// with IDNA through ICU's UTS #46 processing as the standard sets it, and the
// application/x-www-form-urlencoded serializer.
//
// Pure code: no I/O, no global state besides ICU's own read-only data; safe to call from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::url {

// A parsed URL record. Only the parser makes one; every accessor returns a part of it
// serialized as the URL standard's API (the URL class of the standard) returns it.
class Url {
 public:
  // Parses `input` (UTF-8) against an optional base. Nothing when the standard's basic URL
  // parser returns failure. Input that is not valid UTF-8 is decoded with U+FFFD replacement.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  // Parses `base` first; nothing when the base or the input fails.
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The full serialization (the standard's href).
  const std::string& href() const { return href_; }

  // The scheme without ":" ("https"); always lower case.
  std::string_view scheme() const;
  // The standard's protocol: the scheme followed by ":".
  std::string protocol() const;
  std::string_view username() const;
  std::string_view password() const;
  // True when the host is not null.
  bool has_host() const;
  // The serialized host (domain in lower-case ASCII, IPv4 dotted, IPv6 in brackets),
  // empty when the host is null. The standard's hostname.
  std::string_view hostname() const;
  // hostname, followed by ":" and the port when the port is not null. The standard's host.
  std::string host() const;
  // The port; nothing when it is null (absent, or the scheme's default port).
  std::optional<std::uint16_t> port() const;
  // The port, or the scheme's default port when the port is null and the scheme is special;
  // nothing when neither exists.
  std::optional<std::uint16_t> port_or_default() const;
  // True when the URL has an opaque path (for example "mailto:x" or "data:...").
  bool has_opaque_path() const;
  // The serialized path (the standard's pathname).
  std::string pathname() const;
  // The path segments (empty for an opaque path), as written, percent-escapes kept.
  const std::vector<std::string>& path_segments() const { return segments_; }
  // The query without "?"; nothing when the query is null (a present but empty query is "").
  std::optional<std::string_view> query() const;
  // The fragment without "#"; nothing when the fragment is null.
  std::optional<std::string_view> fragment() const;
  // The standard's search: "?" followed by the query, or "" when the query is null or empty.
  std::string search() const;
  // The standard's hash: "#" followed by the fragment, or "" when it is null or empty.
  std::string hash() const;
  // The serialized origin: "scheme://host[:port]" for special schemes (and "blob:" URLs whose
  // inner URL is http(s)), otherwise "null".
  std::string origin() const;
  // True when the scheme is one of the standard's special schemes.
  bool is_special() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  Url() = default;
  friend class Parser;

  std::string href_;
  // The URL record's components; filled by the parser.
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_path_text_;
  std::vector<std::string> segments_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The application/x-www-form-urlencoded serializer of the URL standard, for UTF-8 pairs:
// "a=1&b=x+y", with the byte percent-encoding of the standard (space becomes "+"). The bytes of
// names and values are encoded as given; they are not checked for valid UTF-8.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kestrin::url
