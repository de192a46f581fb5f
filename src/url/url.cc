// The basic URL parser (a state machine over code points), the URL serializer, the URL's
// accessors and the form-urlencoded serializer.

#include "url/url.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "url/internal.h"

namespace kestrin::url {

namespace internal {

// Parses a URL into its parts, writes them back as text and answers questions about them.
// Parser::parse cleans the decoded input and walks it through a state machine that fills a Url,
// with a base supplying what a relative reference leaves out. in_encode_set, which builds its
// larger sets out of smaller ones, decides which code points are escaped on the way in. The parts
// are stored already encoded, so the serializer and the accessors join them without escaping
// again. Parsing ends by storing the serialized text in href_, once the parts are final.
bool in_encode_set(char32_t c, EncodeSet set) {
  // Settles controls, DEL and everything non-ASCII for all sets, so the tests below deal with
  // printable ASCII.
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::kC0Control) return false;
  // Stands outside the chain that follows: it has "`", which the query sets lack, and does not
  // have "#", which they contain.
  if (set == EncodeSet::kFragment) {
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  }
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::kQuery) return query;
  if (set == EncodeSet::kSpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::kPath) return path;
  const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                        (c >= '[' && c <= '^') || c == '|';
  if (set == EncodeSet::kUserinfo) return userinfo;
  // The range "$" to "&" brings in "%". The smaller sets leave "%" alone, so an escape already in
  // the input, such as "%20", is not turned into "%2520" there.
  const bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
  if (set == EncodeSet::kComponent) return component;
  // In kForm the characters left unencoded are letters, digits, "*", "-", "." and "_".
  return component || c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

void append_percent_byte(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xFu];
}

// The -1 lets percent_decode use one function both to test a digit and to convert it.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    // The cast loses nothing: a code point outside the set is at most U+007E, which is one byte in
    // UTF-8.
    out += static_cast<char>(c);
    return;
  }
  std::string bytes;
  utf8::append(bytes, c);
  for (const char b : bytes) append_percent_byte(out, static_cast<unsigned char>(b));
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A cut-off or non-hex escape is copied as it stands, so "%4" and "%zz" survive. Output is not
    // decoded again: "%2541" gives "%41". The result may hold bytes that are not valid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace internal

namespace {

using internal::EncodeSet;

// It lies above the ranges of the ASCII tests below, so they are false at the end of the input
// without a check of their own.
constexpr char32_t kEof = 0xFFFFFFFF;  // past the end of the input; no code point has it

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(char32_t c) {
  return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}

// Also serves as the list of special schemes other than "file": is_special_scheme and Url::origin
// rely on getting nothing for the rest. The comparison is exact, so the scheme has to be in lower
// case, as the scheme states store it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// "c:" or "c|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Whether input[from...] starts with a drive letter that ends there or before "/", "\", "?"
// or "#".
bool starts_with_windows_drive_letter(const std::u32string& input, std::size_t from) {
  // The first test protects the unsigned subtraction, which would wrap around if from were past
  // the end.
  if (from > input.size() || input.size() - from < 2) return false;
  if (!is_ascii_alpha(input[from]) || (input[from + 1] != ':' && input[from + 1] != '|')) {
    return false;
  }
  if (input.size() - from == 2) return true;
  const char32_t third = input[from + 2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// lower_b has to be in lower case already, since a is the one being folded.
bool equals_ignoring_case(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != lower_b[i]) return false;
  }
  return true;
}

// Segments are compared in their encoded form. The path set does not contain "%", so "%2E" arrives
// here as it was typed and counts as a dot.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Code points in a UTF-8 string: every byte that is not a continuation byte starts one.
std::ptrdiff_t code_point_count(std::string_view utf8) {
  // The parser's buffer is UTF-8 but its pointer counts code points: "é" is two bytes in the
  // buffer and one step of the pointer.
  std::ptrdiff_t n = 0;
  for (const char b : utf8) {
    if ((static_cast<unsigned char>(b) & 0xC0u) != 0x80u) ++n;
  }
  return n;
}

// Appends UTF-8 bytes with `set`; bytes of non-ASCII code points are always encoded.
void append_encoded_bytes(std::string& out, std::string_view bytes, EncodeSet set) {
  // Looks at one byte at a time without needing whole sequences, so a caller may pass a UTF-8
  // string in single bytes and get the same output.
  for (const char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    if (u >= 0x80 || internal::in_encode_set(u, set)) {
      out += '%';
      out += "0123456789ABCDEF"[u >> 4];
      out += "0123456789ABCDEF"[u & 0xFu];
    } else {
      out += b;
    }
  }
}

// kRelative and kRelativeSlash use the base without a null check, because the transitions leading
// to them are taken after a base was found. A new transition into them has to make sure of that
// too.
enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,  // also the hostname state: they differ only when setters override the state
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

// Holds no data of its own: the working state is local to parse, so one parse cannot affect
// another.
class Parser {
 public:
  static std::optional<Url> parse(std::string_view raw, const Url* base);

 private:
  static void shorten_path(Url& url);
  static std::string serialize(const Url& url);
};

void Parser::shorten_path(Url& url) {
  // A lone drive letter of a file URL stays: "file:///C:/.." is "file:///C:/".
  if (url.scheme_ == "file" && url.segments_.size() == 1 &&
      is_normalized_windows_drive_letter(url.segments_[0])) {
    return;
  }
  if (!url.segments_.empty()) url.segments_.pop_back();
}

std::string Parser::serialize(const Url& url) {
  std::string out = url.scheme_;
  out += ':';
  if (url.host_) {
    out += "//";
    if (!url.username_.empty() || !url.password_.empty()) {
      out += url.username_;
      // The colon depends on the password alone, so a password without a user name is written as
      // ":password@".
      if (!url.password_.empty()) {
        out += ':';
        out += url.password_;
      }
      out += '@';
    }
    out += *url.host_;
    if (url.port_) {
      out += ':';
      out += std::to_string(*url.port_);
    }
  }
  // Without a host, a path starting with an empty segment would read back as an authority
  // ("web+demo://x" from "web+demo:/.//x"); "/." keeps it a path.
  if (!url.host_ && !url.opaque_path_ && url.segments_.size() > 1 && url.segments_[0].empty()) {
    out += "/.";
  }
  out += url.pathname();
  if (url.query_) {
    out += '?';
    out += *url.query_;
  }
  if (url.fragment_) {
    out += '#';
    out += *url.fragment_;
  }
  return out;
}

std::optional<Url> Parser::parse(std::string_view raw, const Url* base) {
  // A leading byte order mark is kept: the URL parser decodes without BOM handling.
  const std::u32string decoded = utf8::decode_lossy(raw);

  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  Url url;
  State state = State::kSchemeStart;
  // Code points collected for the current component, as UTF-8 (percent-encoded in the path).
  std::string buffer;
  // The first and third flags belong to the authority state, the second to the host state. They
  // are not reset, because a URL passes through each of those states once.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;  // whether url's scheme is special; set with the scheme

  // Signed, so that comparing it with a pointer of -1 works as expected.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  // The pointer can step back to -1 ("decrease pointer by 1" at the first code point); the
  // loop then moves it forward to 0.
  std::ptrdiff_t pointer = 0;
  const auto at = [&](std::ptrdiff_t i) -> char32_t {
    return (i >= 0 && i < n) ? input[static_cast<std::size_t>(i)] : kEof;
  };
  // The scheme is set through this function so that special stays in step with it; most states
  // below choose their delimiters by that flag.
  const auto set_scheme = [&](std::string scheme) {
    url.scheme_ = std::move(scheme);
    special = is_special_scheme(url.scheme_);
  };

  // Each round handles one code point. A state that wants its successor to see the same one does
  // --pointer, which cancels the step at the bottom of the loop. The end of the input gets a round
  // too, with c as kEof, so that states can finish what they have collected. The loop ends after a
  // round that leaves the pointer at n.
  for (;;) {
    const char32_t c = at(pointer);
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --pointer;
        }
        break;

      case State::kScheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          set_scheme(std::move(buffer));
          // A moved-from string has an unspecified value, so it is emptied before the next state
          // collects into it.
          buffer.clear();
          // Tested first because "file" is special as well, but its own states have to deal with
          // drive letters and a missing host.
          if (url.scheme_ == "file") {
            state = State::kFile;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(pointer + 1) == '/') {
            state = State::kPathOrAuthority;
            // Steps over the first slash, so the next state looks at what follows it: a second
            // slash means an authority, anything else a path.
            ++pointer;
          } else {
            url.opaque_path_ = true;
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::kNoScheme;
          pointer = -1;
        }
        break;

      case State::kNoScheme:
        // With an opaque base the first code point decides. "#f" against "mailto:a" is accepted,
        // while "x" and even empty input fail.
        if (base == nullptr || (base->opaque_path_ && c != '#')) return std::nullopt;
        if (base->opaque_path_) {
          // Only a fragment can be resolved against a URL with an opaque path.
          set_scheme(base->scheme_);
          url.opaque_path_ = true;
          url.opaque_path_text_ = base->opaque_path_text_;
          url.query_ = base->query_;
          url.fragment_ = "";
          state = State::kFragment;
        } else if (base->scheme_ != "file") {
          state = State::kRelative;
          --pointer;
        } else {
          state = State::kFile;
          --pointer;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(pointer + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kRelative;
          --pointer;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kRelative:
        set_scheme(base->scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.segments_ = base->segments_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url);
            state = State::kPath;
            --pointer;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // Everything before the last "@" is user information; an earlier "@" is kept as
          // data.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          // The first colon splits the user name from the password and later ones are data:
          // "a:b:c@h" gives "a" and "b%3Ac". The flag outlives the loop, so for "a:b@c@h" the
          // second "@" adds "%40c" to the password "b".
          for (const char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded_bytes(password_token_seen ? url.password_ : url.username_,
                                 std::string_view(&b, 1), EncodeSet::kUserinfo);
          }
          // From here the buffer holds the text after this "@" alone, which the step back to the
          // start of the host relies on.
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Parse the collected text again, as the host.
          pointer -= code_point_count(buffer) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          utf8::append(buffer, c);
        }
        break;

      case State::kHost:
        // Colons between brackets belong to an IPv6 address; the first one outside them ends the
        // host and starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          std::optional<std::string> host = internal::parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          std::optional<std::string> host = internal::parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          utf8::append(buffer, c);
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing after each digit keeps port at 655359 or less before it is rejected, so a
              // long run of digits cannot overflow it.
              if (port > 65535) return std::nullopt;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme_) == value) {
              url.port_.reset();
            } else {
              url.port_ = value;
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        set_scheme("file");
        // A file URL has a host even when none is written, and the empty one makes serialize add
        // the "//".
        url.host_ = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.segments_ = base->segments_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            // Looks at the input from the current code point on, before any of it is collected,
            // because the choice between trimming and clearing the base's path has to be made now.
            if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer))) {
              shorten_path(url);
            } else {
              url.segments_.clear();  // a drive letter replaces the base's whole path
            }
            state = State::kPath;
            --pointer;
          }
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            // One slash keeps the base's host, but of its path at most the drive letter.
            url.host_ = base->host_;
            // "file:/x" against "file:///C:/y" stays on drive C.
            if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer)) &&
                !base->segments_.empty() &&
                is_normalized_windows_drive_letter(base->segments_[0])) {
              url.segments_.push_back(base->segments_[0]);
            }
          }
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x": the drive letter is the first path segment, not a host. The
            // buffer is kept for the path state.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host_ = "";
            state = State::kPathStart;
          } else {
            std::optional<std::string> host = internal::parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          utf8::append(buffer, c);
        }
        break;

      case State::kPathStart:
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query_ = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            // A dot segment that ends the path leaves an empty segment for the trailing slash:
            // "/a/b/.." becomes "/a/". When a slash follows, the next segment takes that place.
            if (!slash) url.segments_.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.segments_.emplace_back();
          } else {
            if (url.scheme_ == "file" && url.segments_.empty() && is_windows_drive_letter(buffer)) {
              // "C|" is stored as "C:", the form that shorten_path looks for, and so do the file
              // states when this URL serves as a base.
              buffer[1] = ':';
            }
            url.segments_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::kFragment;
          }
        } else {
          // The buffer holds encoded text, so the finished segment can be stored without further
          // work.
          internal::append_percent_encoded(buffer, c, EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query_ = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::kFragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so that the path does
          // not end in a space that removing the query or fragment would expose.
          const char32_t next = at(pointer + 1);
          url.opaque_path_text_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          // An opaque path has no segments, so dots and slashes have no effect in it:
          // "mailto:a/../b" stays as written.
          internal::append_percent_encoded(url.opaque_path_text_, c, EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        // Only UTF-8 is supported, so the query is encoded as it is read.
        if (c == '#') {
          url.fragment_ = "";
          state = State::kFragment;
        } else if (c != kEof) {
          // Each transition into this state sets query_ to an empty string first, which makes the
          // dereference valid. The fragment state depends on the same rule for fragment_.
          internal::append_percent_encoded(*url.query_, c,
                                           special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) internal::append_percent_encoded(*url.fragment_, c, EncodeSet::kFragment);
        break;
    }
    if (pointer >= n) break;
    ++pointer;
  }

  // href_ is a copy made from the finished parts, so code that changes a part later has to build
  // it again.
  url.href_ = serialize(url);
  return url;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  return Parser::parse(input, base);
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  // The base is parsed without a base of its own, so it has to be absolute. If it is not valid the
  // call fails, even when the input would parse alone.
  const std::optional<Url> parsed_base = Parser::parse(base, nullptr);
  if (!parsed_base) return std::nullopt;
  return Parser::parse(input, &*parsed_base);
}

std::string_view Url::scheme() const { return scheme_; }

std::string Url::protocol() const { return scheme_ + ":"; }

std::string_view Url::username() const { return username_; }

std::string_view Url::password() const { return password_; }

bool Url::has_host() const { return host_.has_value(); }

std::string_view Url::hostname() const { return host_ ? std::string_view(*host_) : ""; }

std::string Url::host() const {
  std::string out(hostname());
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::optional<std::uint16_t> Url::port() const { return port_; }

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

bool Url::has_opaque_path() const { return opaque_path_; }

// The slash comes before each segment, so a single empty segment gives "/" and no segments give an
// empty path.
std::string Url::pathname() const {
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  for (const std::string& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

std::string Url::search() const {
  // A missing and an empty query both give "" here, although the serialized URL keeps the "?" of
  // an empty one. Use query() where the difference matters.
  if (!query_ || query_->empty()) return "";
  return "?" + *query_;
}

std::string Url::hash() const {
  // Treats an empty fragment like a missing one, in the same way as search().
  if (!fragment_ || fragment_->empty()) return "";
  return "#" + *fragment_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob: URL belongs to the origin of the http(s) URL it wraps.
    const std::optional<Url> inner = Parser::parse(pathname(), nullptr);
    // The call goes one level deep: the inner scheme is http or https, so its origin comes from
    // the last line below.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // file: origins are left opaque, as the browsers do.
  if (!default_port(scheme_)) return "null";
  return scheme_ + "://" + host();
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  const auto encode = [&out](std::string_view text) {
    for (const char b : text) {
      // Tested before encoding, since kForm would turn a space into "%20". A literal "+" becomes
      // "%2B", so the two remain distinct in the output.
      if (b == ' ') {
        out += '+';
      } else {
        append_encoded_bytes(out, std::string_view(&b, 1), EncodeSet::kForm);
      }
    }
  };
  // Order and repeated names are kept. The pairs ("a", "1 2") and ("b", "&") give "a=1+2&b=%26",
  // and an empty list gives an empty string.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i != 0) out += '&';
    encode(pairs[i].first);
    out += '=';
    encode(pairs[i].second);
  }
  return out;
}

}  // namespace kestrin::url
