// Formats of the small files the shell keeps: the window's geometry, the autostart entry and
// the time of the last update check. Pure text in, text out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::policy {

// The whole text must be an unsigned 64-bit decimal number: ASCII digits, one leading "+"
// accepted, no white space (not even a final line end), at most 18446744073709551615.
std::optional<std::uint64_t> parse_last_update_check(std::string_view text);

// The main window's smallest inner size, in logical pixels.
inline constexpr int kMinWindowWidth = 800;
inline constexpr int kMinWindowHeight = 600;

// The main window's remembered geometry, in logical pixels.
struct WindowState {
  int width = 1280;
  int height = 860;
  std::optional<int> x;  // position, where the display server lets the shell know and set it
  std::optional<int> y;
  bool maximized = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// The file is lines of "key=value": width, height, x, y (a position needs both) and
// maximized (0 or 1), each at most once; width and height are required. Unknown keys and empty
// lines are passed over. Reading refuses anything malformed: a line without "=", a value that
// is not a plain decimal number in range (sizes 0 to 32767, positions -32768 to 32767), a key
// given twice (the caller then uses the defaults). Sizes below the window's minimum (800 x 600)
// are raised to it.
std::optional<WindowState> read_window_state(std::string_view text);
// Writes what read_window_state reads; a position is written only when both x and y are set.
std::string write_window_state(const WindowState& state);

// The XDG autostart entry that starts the application at login (no extra arguments): Exec
// names `exec_path` quoted for a desktop entry, Name is `app_name`, Icon is `app_id`. A path
// that no Exec line can name (empty or relative, malformed UTF-8, control characters other than
// tab, line feed and carriage return, "=" or "%") gives an entry with Hidden=true, which the
// session ignores and autostart_enabled reads as off.
std::string autostart_entry(std::string_view exec_path, std::string_view app_name,
                            std::string_view app_id);

// Launch at login is on when the entry exists and is not hidden (Hidden=true in its
// [Desktop Entry] group). `entry_text` is nothing when the file does not exist.
bool autostart_enabled(std::optional<std::string_view> entry_text);

}  // namespace kestrin::policy
