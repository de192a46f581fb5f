// Logging: one debug line for each failure the user is not shown (a failed request, a state file
// that could not be written, a refused command, a rejected callback), so that a problem can be
// diagnosed in the field. Lines go to GLib's structured logging under the domain "kestrin" at
// debug level: silent unless G_MESSAGES_DEBUG names "kestrin" (or "all").
//
// Secrets never reach a log: no token, verifier, code, nonce, cookie or authorization header is
// ever passed here, only what kind of thing failed and why.
//
//   log::debug("feed: request failed: ", error_text);
//   log::debug("delivery.json could not be written");
//
// A failure that leaves something for a person to look at (an update that could not be
// installed) is a warning instead: the same one line, under the same rule, at GLib's warning
// level, which is written whatever G_MESSAGES_DEBUG says.
//
//   log::warning("the update could not be installed: ", reason);
//
// Any thread.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

namespace kestrin::log {

// Writes one debug line (no line end needed).
void line(std::string_view text);
// Writes one warning line (no line end needed).
void warning_line(std::string_view text);

namespace internal {
inline void append(std::string& out, std::string_view text) { out += text; }
inline void append(std::string& out, const char* text) { out += text; }
inline void append(std::string& out, const std::string& text) { out += text; }
template <std::integral N>
void append(std::string& out, N number) {
  if constexpr (std::same_as<N, bool>) {
    out += number ? "true" : "false";
  } else {
    out += std::to_string(number);
  }
}
}  // namespace internal

// Writes the parts, joined without separators, as one line.
template <class... Parts>
void debug(const Parts&... parts) {
  std::string text;
  (internal::append(text, parts), ...);
  line(text);
}

// Writes the parts, joined without separators, as one warning line.
template <class... Parts>
void warning(const Parts&... parts) {
  std::string text;
  (internal::append(text, parts), ...);
  warning_line(text);
}

// For tests: while a sink is set, every line (debug or warning) is also handed to it (whatever
// G_MESSAGES_DEBUG says). An empty function removes it.
void set_sink_for_testing(std::function<void(std::string_view)> sink);

}  // namespace kestrin::log
