// Launch at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/APP_ID.desktop
// (g_get_user_config_dir). It is on when the entry exists and is not hidden; switching it on
// writes the entry, switching it off removes it. Any thread; the entry is the only state.
#pragma once

#include <string>
#include <string_view>

namespace kestrin::platform {

// Where the entry of `app_id` lives: <user config dir>/autostart/<app_id>.desktop.
std::string autostart_entry_path(std::string_view app_id);

// True when launch at login is on. An entry that cannot be read counts as off.
bool autostart_is_on(std::string_view app_id);

// Switches launch at login on (writes the entry, which starts this very program with no
// arguments, through a temporary file and a rename, creating the folder when needed) or off
// (removes the entry; nothing to do when there is none). False when writing or removing failed.
bool set_autostart(std::string_view app_id, bool on);

}  // namespace kestrin::platform
