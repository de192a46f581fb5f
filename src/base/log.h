// Logging: one line for each failure the user is not shown, so that a problem can be diagnosed in
// the field. Lines go to GLib's structured logging under the domain "kestrin", and the program
// sends every line to standard error (standard output carries only the program's own output:
// --version, --help, the self-check's SMOKE lines).
//
// Two levels:
// - debug: the routine (a failed request that the next cycle repeats, a refused command, a
//   rejected callback); silent unless G_MESSAGES_DEBUG names "kestrin" (or "all");
// - warning: what leaves the program worse off until someone acts (a web process that ended,
//   a state file that could not be written, an update that failed to install); always shown.
//
// Every line starts with the name of the part it comes from, then ": " ("feed: ...",
// "update: ...", "window: ..."). Secrets never reach a log: no token, verifier, code, nonce,
// cookie or authorization header is ever passed here, only what kind of thing failed and why.
//
//   log::debug("feed: request failed: ", error_text);
//   log::warning("feed: delivery.json could not be written");
//
// Any thread.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

namespace kestrin::log {

enum class Level { kDebug, kWarning };

// Writes one line (no line end needed).
void line(Level level, std::string_view text);

// Sends GLib's default log output (this program's lines and the libraries') to standard error
// instead of standard output. Called once, at the start of the program.
void use_stderr();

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
  line(Level::kDebug, text);
}

template <class... Parts>
void warning(const Parts&... parts) {
  std::string text;
  (internal::append(text, parts), ...);
  line(Level::kWarning, text);
}

// For tests: while a sink is set, every line is also handed to it (whatever G_MESSAGES_DEBUG
// says). An empty function removes it.
void set_sink_for_testing(std::function<void(std::string_view)> sink);

}  // namespace kestrin::log
