// The deep link by which the browser hands a sign-in back to the application:
// kestrin://auth/callback?state=...&code=... (or error=access_denied instead of code).
//
// The link arrives from outside the process (the browser, the desktop, a second launch), so it
// is checked strictly: anything that is not exactly such a link, written the one way it can be
// written, is refused. Pure code, callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::signin {

// Where the service sends the browser back after a sign-in.
inline constexpr std::string_view kRedirectUri = "kestrin://auth/callback";
// Every callback starts with exactly these bytes.
inline constexpr std::string_view kCallbackPrefix = "kestrin://auth/callback?";
// The part after the "?" is 1 to this many bytes long.
inline constexpr std::size_t kMaxCallbackQuery = 300;

// Lengths of the query values.
inline constexpr std::size_t kMinStateLength = 32;
inline constexpr std::size_t kMaxStateLength = 128;
inline constexpr std::size_t kCodeLength = 43;
// The only accepted value of "error": the user declined the sign-in.
inline constexpr std::string_view kRefusalError = "access_denied";

// What a well-formed callback carries. Exactly one of `code` and `refused` is set.
struct Callback {
  std::string state;                // 32 to 128 characters of [A-Za-z0-9_-]
  std::optional<std::string> code;  // 43 characters of [A-Za-z0-9_-]
  bool refused = false;             // the link carried error=access_denied

  friend bool operator==(const Callback&, const Callback&) = default;
};

// The callback that `text` (the deep link's full text) carries, or nothing when it is not a
// well-formed callback:
//  - it starts with kCallbackPrefix, byte for byte, followed by 1 to 300 bytes of query;
//  - the query has no "%", "#" or "+";
//  - the whole text parses as an absolute URL whose serialization is the text itself;
//  - scheme "kestrin", host "auth", path "/callback", no port, user, password or fragment;
//  - the query is "&"-separated key=value pieces, every value made of [A-Za-z0-9_-];
//  - the keys are "state" (32..128 characters), "code" (43 characters) and "error"
//    ("access_denied"), each at most once; any other key or an empty piece refuses the link;
//  - "state" is present, and exactly one of "code" and "error".
std::optional<Callback> parse_callback(std::string_view text);

}  // namespace kestrin::signin
