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

// The main window's remembered geometry, in logical pixels.
struct WindowState {
  int width = 1280;
  int height = 860;
  std::optional<int> x;  // position, where the display server lets the shell know and set it
  std::optional<int> y;
  bool maximized = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Reading refuses anything malformed (the caller then uses the defaults); sizes below the
// window's minimum (800 x 600) are raised to it.
std::optional<WindowState> read_window_state(std::string_view text);
std::string write_window_state(const WindowState& state);

// The XDG autostart entry that starts the application at login (no extra arguments).
std::string autostart_entry(std::string_view exec_path, std::string_view app_name,
                            std::string_view app_id);

// Launch at login is on when the entry exists and is not hidden (Hidden=true in its
// [Desktop Entry] group). `entry_text` is nothing when the file does not exist.
bool autostart_enabled(std::optional<std::string_view> entry_text);

}  // namespace kestrin::policy
