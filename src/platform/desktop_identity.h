// How the desktop recognises the program: its windows carry the application identifier as
// WM_CLASS (both parts), which is also the desktop entry's name and StartupWMClass, and the
// icon named after the identifier, found in the icon themes or in the program's own bundle
// (<bundle>/share/icons, for a copy that lives outside the desktop's data folders).
#pragma once

#include <string>
#include <string_view>

namespace kestrin::platform {

// Sets the program name and class of every window to `app_id`, the application name to
// `product`, and the default window icon to the icon named `app_id`, adding the icon folder of
// the bundle that holds `program_path` (the real path of the running program) to the icon
// theme's search path when that folder exists. Main thread, after GTK is initialised and before
// the first window is created. Nothing fails: an icon that cannot be found leaves windows
// without one.
void use_desktop_identity(std::string_view app_id, std::string_view product,
                          std::string_view program_path);
// The same for the running program (the real path of /proc/self/exe).
void use_desktop_identity(std::string_view app_id, std::string_view product);

// The file of the application's icon named `app_id`, as the icon theme finds it after
// use_desktop_identity (a bitmap of about 256 pixels, or a scalable one), for other programs
// that show it, such as the notification server (a path needs no theme lookup on their side).
// Empty when the icon is not found. Main thread.
std::string application_icon_file(std::string_view app_id);

}  // namespace kestrin::platform
