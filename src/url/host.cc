// The host parser: domains (through UTS #46), IPv4 and IPv6 addresses, and opaque hosts.

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "url/internal.h"

namespace kestrin::url::internal {
namespace {

// Turns the host text of a URL into its serialized form, or into nothing when it is not a valid
// host. parse_host picks the route: a leading "[" leads to the IPv6 parser and serializer, an
// opaque host is checked and encoded byte by byte, and the rest is percent-decoded and sent
// through domain_to_ascii. The ASCII result, not the input, decides whether the host is an IPv4
// address, so digits and dots that decoding or mapping produces count too. Failure travels up as
// an empty optional. The shared state is one ICU handle, opened on first use.
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that is_ascii_hex_digit accepts: the last line takes whatever is left to be
// "A" to "F".
unsigned hex_value(char c) {
  if (is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Testing single bytes of UTF-8 is enough: the listed characters are ASCII, and the bytes of a
// multi-byte sequence are 0x80 or above.
bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  // Where char is signed, a byte such as 0xC3 is negative and would pass a plain c <= 0x1F test.
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// Splits on "." keeping empty pieces ("a..b." gives "a", "", "b", "").
std::vector<std::string_view> split_on_dots(std::string_view s) {
  // The pieces are views into the caller's string, which has to outlive them. Empty input gives
  // one empty piece, so callers may use back() without a check.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// --- Domain to ASCII -------------------------------------------------------------------------

// The UTS #46 processor, configured once: nontransitional processing, CheckBidi and
// CheckJoiners on, STD3 rules off. Hyphen and DNS-length checks cannot be turned off in ICU;
// their errors are filtered out below instead. ICU documents uidna_nameToASCII on a const
// UIDNA as thread-safe, so one shared instance serves every thread.
class Uts46 {
 public:
  Uts46() {
    UErrorCode status = U_ZERO_ERROR;
    handle_ = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    // A failed open is remembered as a null handle rather than thrown; to_ascii then returns
    // nothing on each call.
    if (U_FAILURE(status)) handle_ = nullptr;
  }
  ~Uts46() {
    if (handle_ != nullptr) uidna_close(handle_);
  }
  // The destructor closes the handle, so a copy would close it a second time.
  Uts46(const Uts46&) = delete;
  Uts46& operator=(const Uts46&) = delete;

  // Nothing when ICU itself fails (not for IDNA errors, which are reported in `errors`).
  std::optional<std::string> to_ascii(std::string_view name, std::uint32_t& errors) const {
    // ICU takes lengths as int32_t. The cap keeps the casts below in range, with the 64 extra
    // bytes included.
    if (handle_ == nullptr || name.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
      return std::nullopt;
    }
    std::string out(name.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UIDNAInfo info{};
      // ICU reads this field to learn which layout of the struct it was given, and refuses the
      // call when it is not set.
      info.size = static_cast<std::int16_t>(sizeof(UIDNAInfo));
      UErrorCode status = U_ZERO_ERROR;
      const std::int32_t length =
          uidna_nameToASCII_UTF8(handle_, name.data(), static_cast<std::int32_t>(name.size()),
                                 out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
      // On overflow ICU returns the length it needs, so the second attempt gets a buffer of that
      // size. The missing room for a terminating NUL is a warning to ICU, which U_FAILURE does not
      // count. A second overflow ends the loop and gives nothing.
      if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        out.assign(static_cast<std::size_t>(length), '\0');
        continue;
      }
      if (U_FAILURE(status) || length < 0) return std::nullopt;
      out.resize(static_cast<std::size_t>(length));
      // Written on success alone, so a caller must look at the returned optional before it reads
      // the errors.
      errors = info.errors;
      return out;
    }
    return std::nullopt;
  }

 private:
  UIDNA* handle_ = nullptr;
};

const Uts46& uts46() {
  // Built by the first call that needs it, and the language makes that initialization thread-safe.
  // Domains that take the ASCII fast path do not open ICU.
  static const Uts46 instance;
  return instance;
}

// Errors that the non-strict profile ignores: CheckHyphens=false and VerifyDnsLength=false.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An ASCII domain none of whose labels starts with "xn--" maps to its lower-case form under
// UTS #46 (non-strict), so ICU is not needed for it.
bool ascii_fast_path(std::string_view domain) {
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  for (const std::string_view label : split_on_dots(domain)) {
    // The Punycode behind "xn--" has to be decoded and validated, which lower-casing would skip:
    // "a.XN--b" goes to ICU because of its second label.
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return false;
    }
  }
  return true;
}

// --- IPv4 ------------------------------------------------------------------------------------

// Values at or above this are all equally out of range; parsing saturates here.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 32;

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal. Nothing on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Nothing left after a prefix counts as zero, so "0x" is 0. A lone "0" does not get here: both
  // prefix branches need two characters, and it is read as decimal.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : input) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
      // Rejects 8 and 9 in octal: "010" is 8, but "08" is a failure.
      if (digit >= radix) return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping after each digit keeps value at 2^32 or less, so value * radix + digit cannot
    // overflow 64 bits however long the number is. The loop goes on after clamping, so a bad
    // character further along still fails.
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return value;
}

// The "ends in a number" checker: decides whether a domain is parsed as an IPv4 address.
bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4". A single empty piece means
  // that the whole input was empty.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Takes one to four parts. "127.1" has two, so its last part may be anything below 2^24, and the
// result is (127 << 24) + 1, which is 127.0.0.1. An empty part, as in "1..2", fails in the number
// parser.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes the earlier ones leave: 256^(5 - count).
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  // The largest limit, that of a single part, is 2^32. This equals the saturated value, so a
  // clamped number fails here for every part count.
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFFu);
    if (shift != 0) out += '.';
  }
  return out;
}

// --- IPv6 ------------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Pieces are stored from the front as they are read, and compress remembers the index just after
// "::". Once the text is used up, the pieces read after "::" are moved to the end of the array,
// and the zeros left between them are the compressed run.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives NUL, which is none of the characters tested below, so looking ahead
  // needs no bounds check of its own.
  const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto at_end = [&] { return p >= input.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" stands for at least one zero piece, so the index steps over a slot that stays zero.
    compress = ++piece_index;
  }
  while (!at_end()) {
    // Keeps a ninth piece from being written past the array. "::" takes a slot too, so
    // "1:2:3:4:5:6:7:8::" also fails here.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !at_end() && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (!at_end() && at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at_end() || !is_ascii_digit(at(p))) return std::nullopt;
        while (!at_end() && is_ascii_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece, the first in the high byte: 192 and 168 give 192 * 256 + 168,
        // or 0xC0A8.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100u + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!at_end() && at(p) == ':') {
      ++p;
      // A single colon cannot end the address, so "1:" fails. In "1::" the second colon is still
      // ahead, and the next round takes it as the compression.
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // For "1::2", compress is 2 and piece_index is 3, so one swap moves the 2 from slot 2 to slot
    // 7. Going from the last piece down keeps the pieces in order.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison lets the first of two equal runs win, and starting best_length at 1
    // leaves a lone zero alone: 1:0:0:2:0:0:3:4 is written as "1::2:0:0:3:4".
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written its colon, so one more completes the "::". At
      // index 0 there is no such piece, and both are written here.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char hex[4];
    std::size_t n = 0;
    unsigned v = address[i];
    // The digits come out lowest first and are then added in reverse. The body runs at least once,
    // so a zero piece gives "0".
    do {
      hex[n++] = kHexLower[v & 0xFu];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out += hex[--n];
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- Opaque hosts ----------------------------------------------------------------------------

std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  for (const char c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    const auto u = static_cast<unsigned char>(c);
    // "%" is not encoded, so escapes already in the input stay as they are. Non-ASCII text is
    // encoded byte by byte: "é" becomes "%C3%A9".
    if (u <= 0x1F || u >= 0x7F) {
      out += '%';
      out += kHexUpper[u >> 4];
      out += kHexUpper[u & 0xFu];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (ascii_fast_path(domain)) {
    result.reserve(domain.size());
    for (const char c : domain) result += ascii_lower(c);
  } else {
    std::uint32_t errors = 0;
    std::optional<std::string> processed = uts46().to_ascii(domain, errors);
    if (!processed || (errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    result = std::move(*processed);
  }
  // ICU drops ignorable characters, so a name made of a soft hyphen alone comes out empty, and the
  // empty-label error is among the ignored ones.
  if (result.empty()) return std::nullopt;
  // Checks the result rather than the input, because decoding and mapping can bring such
  // characters in: "a%2Fb" arrives here with a real "/".
  for (const char c : result) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const std::optional<Ipv6> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // Has to come after the bracket test: an opaque host may be an IPv6 address as well, and
  // parse_opaque_host rejects "[".
  if (is_opaque) return parse_opaque_host(input);

  // Percent-decode, then decode as UTF-8 with replacement, so ICU sees valid UTF-8 (and fails
  // on the U+FFFD that stands for bytes that were not UTF-8).
  std::string domain;
  for (const char32_t c : utf8::decode_lossy(percent_decode(input))) utf8::append(domain, c);
  std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const std::optional<std::uint32_t> ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

}  // namespace kestrin::url::internal
