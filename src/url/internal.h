// Pieces of the URL parser shared by its source files: code-point decoding, the percent-encode
// sets and the host parser. Not part of the url module's interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::url::internal {

// The percent-encode sets, each a superset of the one before it except kFragment (which only
// extends kC0Control) and kSpecialQuery (which extends kQuery).
enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kForm,
};

// True when `c` must be percent-encoded in `set`. Every code point above U+007E is in every set.
bool in_encode_set(char32_t c, EncodeSet set);

// Appends `c`, UTF-8 percent-encoded with `set` ("%XX" per byte, upper-case hex), to `out`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// Replaces every "%XX" (two hex digits) with the byte it names; other "%" are kept.
std::string percent_decode(std::string_view text);

// The host parser. `input` is UTF-8; `is_opaque` is true for URLs of non-special schemes.
// Returns the serialized host (a lower-case ASCII domain, a dotted IPv4 address, a bracketed
// IPv6 address, or a percent-encoded opaque host), or nothing on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with UTS #46 processing, non-strict. `domain` is valid UTF-8. Nothing when
// processing fails, gives the empty string, or leaves a forbidden domain code point.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace kestrin::url::internal
