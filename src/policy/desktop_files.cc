#include "policy/desktop_files.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

#include "base/utf8.h"

namespace kestrin::policy {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) {
      return false;
    }
  }
  return true;
}

// A decimal integer in [min, max]: an optional "-" (only when min < 0), then one or more ASCII
// digits, nothing else.
std::optional<int> parse_int(std::string_view text, int min, int max) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-' && min < 0) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || !all_digits(digits)) {
    return std::nullopt;
  }
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Splits off the first line of `text` (without its "\n") and advances `text` past it.
std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// The window geometry file. The X11 protocol carries sizes and positions in 16 bits, so larger
// values cannot come from a real window.
constexpr int kMaxWindowSize = 32767;
constexpr int kMinWindowPosition = -32768;
constexpr int kMaxWindowPosition = 32767;

// ---- Desktop entries -------------------------------------------------------------------------

// Writes `text` as a desktop entry string value: the escapes \s (a leading space), \n, \t, \r
// and \\. Other control characters cannot be written and are left out; malformed UTF-8 becomes
// U+FFFD. Used for values that only label the entry.
std::string entry_string(std::string_view text) {
  std::string out;
  bool first = true;
  for (const char32_t c : utf8::decode_lossy(text)) {
    switch (c) {
      case U' ':
        out += first ? "\\s" : " ";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (c >= 0x20 && c != 0x7f) {
          utf8::append(out, c);
        }
    }
    first = false;
  }
  return out;
}

// The Exec value that runs exactly `path` with no arguments, or nothing when a desktop entry
// cannot express it: an empty or relative path, malformed UTF-8, a control character other than
// tab, line feed and carriage return, "=" (not allowed in the program's name) or "%". A literal
// "%" would be written "%%", but GLib, whose desktop-entry reader the sessions use, looks for
// the program before it expands field codes and so never finds a path written that way.
//
// Two layers, innermost first: the path is put in double quotes with ", `, $ and \ escaped by a
// backslash (argument quoting); then the string escapes apply to the whole value (\\ for a
// backslash, \n, \t, \r).
std::optional<std::string> exec_value(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return std::nullopt;
  }
  std::size_t pos = 0;
  while (pos < path.size()) {
    const utf8::Decoded d = utf8::decode_next(path, pos);
    if (!d.valid) {
      return std::nullopt;
    }
    const char32_t c = d.code_point;
    if (c == U'=' || c == U'%' || c == 0x7f ||
        (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r')) {
      return std::nullopt;
    }
  }

  std::string quoted = "\"";
  for (const char c : path) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        quoted += '\\';
        quoted += c;
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';

  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

// Space and tab around keys, values and group headers are not part of them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::optional<std::uint64_t> parse_last_update_check(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty() || !all_digits(text)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;  // more than 2^64 - 1
  }
  return value;
}

std::optional<WindowState> read_window_state(std::string_view text) {
  std::optional<int> width;
  std::optional<int> height;
  std::optional<int> x;
  std::optional<int> y;
  std::optional<bool> maximized;

  // Every key at most once; a known key with a bad value spoils the whole file.
  const auto set = [](std::optional<int>& field, std::optional<int> value) {
    if (field || !value) {
      return false;
    }
    field = value;
    return true;
  };

  while (!text.empty()) {
    const std::string_view line = next_line(text);
    if (line.empty()) {
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    bool ok = true;
    if (key == "width") {
      ok = set(width, parse_int(value, 0, kMaxWindowSize));
    } else if (key == "height") {
      ok = set(height, parse_int(value, 0, kMaxWindowSize));
    } else if (key == "x") {
      ok = set(x, parse_int(value, kMinWindowPosition, kMaxWindowPosition));
    } else if (key == "y") {
      ok = set(y, parse_int(value, kMinWindowPosition, kMaxWindowPosition));
    } else if (key == "maximized") {
      ok = !maximized && (value == "0" || value == "1");
      maximized = value == "1";
    }
    // Any other key belongs to another version of the shell and is passed over.
    if (!ok) {
      return std::nullopt;
    }
  }

  // A size needs both sides, a position both coordinates.
  if (!width || !height || x.has_value() != y.has_value()) {
    return std::nullopt;
  }
  WindowState state;
  state.width = std::max(*width, kMinWindowWidth);
  state.height = std::max(*height, kMinWindowHeight);
  state.x = x;
  state.y = y;
  state.maximized = maximized.value_or(false);
  return state;
}

std::string write_window_state(const WindowState& state) {
  std::string out;
  out += "width=" + std::to_string(state.width) + "\n";
  out += "height=" + std::to_string(state.height) + "\n";
  if (state.x && state.y) {
    out += "x=" + std::to_string(*state.x) + "\n";
    out += "y=" + std::to_string(*state.y) + "\n";
  }
  out += state.maximized ? "maximized=1\n" : "maximized=0\n";
  return out;
}

std::string autostart_entry(std::string_view exec_path, std::string_view app_name,
                            std::string_view app_id) {
  const std::optional<std::string> exec = exec_value(exec_path);
  std::string out = "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Version=1.5\n";
  out += "Name=" + entry_string(app_name) + "\n";
  // A path that no Exec line can name gives an entry that the session ignores (Hidden), so
  // that launch at login reads as off rather than starting something else.
  out += "Exec=" + exec.value_or("false") + "\n";
  out += "Icon=" + entry_string(app_id) + "\n";
  out += "Terminal=false\n";
  out += "NoDisplay=false\n";
  out += exec ? "Hidden=false\n" : "Hidden=true\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

bool autostart_enabled(std::optional<std::string_view> entry_text) {
  if (!entry_text) {
    return false;
  }
  // Read like GLib's key-file reader, which the session's autostart uses: groups in brackets,
  // "#" comments, "key = value" with the space around "=" ignored, booleans "true"/"1". Lines
  // that fit none of these are passed over. The last Hidden of the [Desktop Entry] group counts.
  std::string_view text = *entry_text;
  bool in_entry_group = false;
  bool hidden = false;
  while (!text.empty()) {
    const std::string_view line = trim(next_line(text));
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_entry_group || eq == std::string_view::npos) {
      continue;
    }
    if (trim(line.substr(0, eq)) == "Hidden") {
      const std::string_view value = trim(line.substr(eq + 1));
      hidden = value == "true" || value == "1";
    }
  }
  return !hidden;
}

}  // namespace kestrin::policy
