// Semantic versions (SemVer 2.0.0) and their precedence, as the updater compares them: the
// running version against the one the update server offers, and the offered one against the
// version a package's signature was made for. Leading "v" characters are not part of a version
// ("v1.2.3" and "vv1.2.3" read as "1.2.3").
//
// Pure code; any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::update {

// Longer texts are refused before they are read; no release needs more.
inline constexpr std::size_t kMaxVersionLength = 256;

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated identifiers after "-", in order; empty for a release.
  std::vector<std::string> pre_release;
  // The text after "+"; it plays no part in precedence.
  std::string build;

  friend bool operator==(const Version&, const Version&) = default;
};

// `text` without its leading "v" characters.
std::string_view without_v(std::string_view text);

// The version `text` writes, after its leading "v" characters, or nothing when the rest is not
// exactly a SemVer 2.0.0 version: MAJOR.MINOR.PATCH as decimal numbers without leading zeros
// that fit 64 bits, then optionally "-" and dot-separated pre-release identifiers of
// [0-9A-Za-z-] (non-empty; numeric ones without leading zeros), then optionally "+" and
// dot-separated build identifiers of [0-9A-Za-z-] (non-empty). Nothing else is allowed: no
// white space, no sign, no missing part; at most kMaxVersionLength bytes in all.
std::optional<Version> parse_version(std::string_view text);

// SemVer precedence: major, minor and patch numerically; a pre-release ranks below its release;
// pre-release identifiers compare one by one (numeric ones numerically and below alphanumeric
// ones, alphanumeric ones by ASCII order), and a longer list ranks higher when all before are
// equal. Build metadata is ignored, so versions that differ only there are equivalent.
std::strong_ordering precedence(const Version& a, const Version& b);

// True when `candidate` has higher precedence than `current`.
inline bool is_newer(const Version& candidate, const Version& current) {
  return precedence(candidate, current) == std::strong_ordering::greater;
}

}  // namespace kestrin::update
