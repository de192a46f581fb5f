// Gathering the facts of the desktop integration report (policy/integration_report.h): the
// session and the display, the notification server and GNOME's switch, the program that opens
// kestrin:// links, the autostart entry, the route to the app host and the reachability check,
// how updates arrive, the rendering, spell checking and the data folder.
//
// The same facts serve the Help ▸ Desktop Integration… window (app/integration_window.h) and
// `kestrin --integration-report`, which answers on standard output without reaching a running
// copy, and says "unknown" for what needs a display or a session bus it does not have.
#pragma once

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "policy/integration_report.h"
#include "update/install.h"

namespace kestrin::app {

// What the program knows of itself, for the report.
struct IntegrationSources {
  std::string version;
  std::string app_id;
  std::string app_root;  // "https://APP_HOST/"
  std::string data_dir;
  bool spell_checking = true;
  // The dictionaries in use; nothing where the program has not chosen them (the command line).
  std::optional<std::vector<std::string>> spelling_languages;
  std::optional<std::uint64_t> last_update_check;
  policy::IntegrationFacts::Updates updates = policy::IntegrationFacts::Updates::kCannot;
};

// How updates arrive for a copy of the program of this kind; and for this program, by the
// updater's own rule (a few stat calls). Any thread.
policy::IntegrationFacts::Updates updates_for(update::Installation installation);
policy::IntegrationFacts::Updates updates_for_this_program();

// The real path of the program a desktop entry's Exec names (`exec`: absolute, or looked up on
// the PATH); "" when it is not there. Any thread.
std::string installed_program(const std::string& exec);

// The facts found at once, without waiting for anyone: the session and `display` (null when
// there is none), the handler of kestrin:// links, the autostart entry, GNOME's notification
// switch, the rendering, WebKitGTK's version, spell checking, updates and the data folder. The
// notification server is left unknown ("not asked yet") and the connection not checked. Main
// thread (GDK, GSettings).
policy::IntegrationFacts local_integration_facts(const IntegrationSources& sources,
                                                 GdkDisplay* display);

// The notification server's facts from its answers to GetServerInformation ("(ssss)") and
// GetCapabilities ("(as)"), each null when it did not answer: "none" when the first did not.
// Answers of another type count as none. Any thread.
policy::IntegrationFacts::NotificationServer notification_server_facts(GVariant* information,
                                                                       GVariant* capabilities);

// The connection's facts: the route of a request to `app_root` and the reachability check, with
// how long it took. Blocking (the check waits up to its own time-out): a worker, or the command
// line.
struct ConnectionCheck {
  std::function<std::string(const std::string& url)> route;
  std::function<bool(const std::string& url)> reachable;
};
void check_connection(const ConnectionCheck& check, const std::string& app_root,
                      policy::IntegrationFacts& facts);

// The sources of the command line: the choices read from the data folder's files (the
// dictionaries are not chosen yet).
IntegrationSources sources_from_files(std::string version, std::string app_id,
                                      std::string app_root);

// `kestrin --integration-report`: gathers every fact (asking the notification server on the
// session bus when one is known, each call bounded; with a display, the dictionaries WebKit
// would use; checking the connection) and writes the report to standard output. `display` is
// GTK's display when GTK could start, else null. Never reaches a running copy. Returns the exit
// status (0).
int print_integration_report(const IntegrationSources& sources, GdkDisplay* display,
                             const ConnectionCheck& check);

}  // namespace kestrin::app
