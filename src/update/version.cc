/*
 * Reads version texts and ranks the results. parse_version works from the outside in: it drops the
 * leading "v"s, cuts off the build part and then the pre-release, and splits what remains into
 * three numbers, giving up at the first piece that breaks a rule. precedence relies on that
 * strictness, since comparing numeric identifiers by length is right only without leading zeros.
 * The functions share no state.
 */
#include "update/version.h"

#include <algorithm>

namespace kestrin::update {
namespace {

// A plain range test depends on no locale, and bytes outside ASCII simply fail it.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// True for an empty text as well, so callers rule that out separately.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A numeric identifier: "0", or digits without a leading zero.
bool is_numeric_identifier(std::string_view s) {
  return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0');
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_numeric_identifier(s)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps. For 18446744073709551616 the last step has n =
    // 1844674407370955161 and digit 6; (UINT64_MAX - 6) / 10 is one less than n, so it is refused.
    // With a final 5 the two are equal and the number fits.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Splits `s` at every ".", keeping empty pieces (so that "a..b" and "a." are seen).
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = s.find('.');
    // Without a dot, substr takes all that is left, so even an empty text yields one empty piece.
    // The pieces are views into the caller's text.
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_identifier_char);
}

// Numeric identifiers have no leading zeros, so the longer one is the larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  // At equal length the first differing digit decides, as it does for the numbers, so nothing is
  // converted and identifiers beyond 64 bits compare correctly.
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) return compare_numeric(a, b);
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string_view without_v(std::string_view text) {
  const std::size_t first = text.find_first_not_of('v');
  // substr would throw for npos, so a text of nothing but "v"s is handled apart.
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.size() > kMaxVersionLength) return std::nullopt;
  std::string_view rest = without_v(text);

  Version v;
  // The build part goes first because it may hold a "-": in "1.0.0+a-b.c" that dash must not start
  // a pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view id : split_dots(build)) {
      if (!is_identifier(id)) return std::nullopt;
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The core holds no "-", so the first one starts the pre-release.
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split_dots(rest.substr(dash + 1))) {
      if (!is_identifier(id)) return std::nullopt;
      // Refuses "01" but lets "0a" through, as the latter is not a number.
      if (all_digits(id) && !is_numeric_identifier(id)) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const std::vector<std::string_view> core = split_dots(rest);
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  // The first difference decides; if the shared identifiers are all equal, the longer list wins,
  // so alpha ranks below alpha.1.
  for (std::size_t i = 0; i < n; ++i) {
    const auto order = compare_identifier(a.pre_release[i], b.pre_release[i]);
    if (order != std::strong_ordering::equal) return order;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace kestrin::update
