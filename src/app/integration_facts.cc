/*
 * Builds the facts behind the desktop integration report in stages. IntegrationSources carries
 * what the caller already knows; local_integration_facts turns it into a Facts value, and the
 * notification server's answers and the connection check then fill the fields left open.
 * print_integration_report runs these stages in order and hands the result to the policy code for
 * its wording. The functions keep no state of their own between calls, and a lookup that finds
 * nothing ends as an empty string, an unset optional or an explicit state, not as an error.
 */
#include "app/integration_facts.h"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/spell_checking.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/autostart.h"
#include "platform/data_dir.h"
#include "platform/desktop_notifications.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "platform/rendering.h"
#include "policy/desktop_files.h"
#include "policy/spelling.h"
#include "update/install.h"

namespace kestrin::app {
namespace {

using Facts = policy::IntegrationFacts;
using platform::GCharPtr;
using platform::GObjectPtr;

// Serves as both the bus name and the interface name in the calls below.
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The command line asks the notification server at most this long, each call.
constexpr int kServerTimeoutMs = 3000;
// The updater's record of its last automatic check, in the data folder.
constexpr const char* kLastUpdateCheckFile = "last-update-check";

// An unset variable and one set to nothing both come back as "", so empty() covers either case.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Given a null buffer, realpath() allocates its result with malloc, so the text is copied and the
// buffer released with free(). A path that cannot be resolved gives "".
std::string real_path(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Goes by the display object's run-time type, since one GDK build can hold both backends; each
// check compiles only where GDK has that backend. Any other backend is reported by its GObject
// type name. `display` must not be null, as the fallback reads its type.
std::string display_backend(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return "Wayland";
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return "X11";
#endif
  return G_OBJECT_TYPE_NAME(display);
}

// With no handler registered, the defaults of LinkHandler are returned untouched. `exec` and
// `program` are kept apart so that an entry whose program cannot be found still shows what it
// names, beside an empty `program`.
Facts::LinkHandler link_handler() {
  Facts::LinkHandler handler;
  const auto info = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme("kestrin"));
  if (!info) return handler;
  handler.registered = true;
  const char* id = g_app_info_get_id(info.get());
  handler.desktop_id = id != nullptr ? id : "(a desktop entry without a name)";
  // The program alone, without its arguments: "Exec=/opt/kestrin/kestrin %u" gives
  // "/opt/kestrin/kestrin". The string belongs to `info`, hence the copy.
  const char* exec = g_app_info_get_executable(info.get());
  handler.exec = exec != nullptr ? exec : "";
  handler.program = installed_program(handler.exec);
  return handler;
}

Facts::AppSwitch notifications_switch(const std::string& app_id) {
  switch (platform::gnome_app_switch(g_settings_schema_source_get_default(), app_id)) {
    case platform::GnomeAppSwitch::kOn:
      return Facts::AppSwitch::kOn;
    case platform::GnomeAppSwitch::kOff:
      return Facts::AppSwitch::kOff;
    case platform::GnomeAppSwitch::kNotInstalled:
      break;
  }
  return Facts::AppSwitch::kNotInstalled;
}

Facts::NotificationServer unknown_server(const char* because) {
  Facts::NotificationServer server;
  server.state = Facts::NotificationServer::State::kUnknown;
  server.unknown_because = because;
  return server;
}

// Works for arrays as well as tuples. The text points into `child`, so it is copied before that
// reference is dropped. The caller must have checked the container's type and size first: the
// child has to exist and be a string.
std::string string_at(GVariant* tuple, gsize index) {
  const platform::GVariantPtr child(g_variant_get_child_value(tuple, index));
  gsize length = 0;
  const gchar* text = g_variant_get_string(child.get(), &length);
  return std::string(text, length);
}

// The session bus's address is known (the environment names it, or the usual socket is there):
// asking for the bus then never starts one of its own (GLib would launch one for X11).
bool session_bus_known() {
  if (!environment("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string runtime = environment("XDG_RUNTIME_DIR");
  // With XDG_RUNTIME_DIR=/run/user/1000 this looks for /run/user/1000/bus. Only the path's
  // existence is tested; whether a bus answers there shows when the connection is made.
  return !runtime.empty() && g_file_test((runtime + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

// Blocking calls to the notification server, each bounded.
Facts::NotificationServer ask_notification_server() {
  if (!session_bus_known()) {
    return unknown_server("no session bus");
  }
  platform::GErrorPtr error;
  const auto bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    return unknown_server("the session bus cannot be reached");
  }
  // A time-out, an error reply and a reply of a type other than `type` all come back as null,
  // because GDBus checks the reply type itself and the error details are not requested.
  const auto call = [&](const char* method, const GVariantType* type) {
    return platform::GVariantPtr(g_dbus_connection_call_sync(
        bus.get(), kNotificationsName, kNotificationsPath, kNotificationsName, method, nullptr,
        type, G_DBUS_CALL_FLAGS_NONE, kServerTimeoutMs, nullptr, nullptr));
  };
  const platform::GVariantPtr information = call("GetServerInformation", G_VARIANT_TYPE("(ssss)"));
  // A server that did not answer the first question is not asked the second, which spares another
  // wait of up to 3 seconds. The two calls together wait 6 seconds at most.
  const platform::GVariantPtr capabilities =
      information ? call("GetCapabilities", G_VARIANT_TYPE("(as)")) : platform::GVariantPtr();
  return notification_server_facts(information.get(), capabilities.get());
}

}  // namespace

Facts::Updates updates_for(update::Installation installation) {
  switch (installation) {
    case update::Installation::kSelfUpdating:
      return Facts::Updates::kItself;
    case update::Installation::kAdministered:
      return Facts::Updates::kItselfAsAdministrator;
    case update::Installation::kUnprotected:
      return Facts::Updates::kUnprotected;
    case update::Installation::kPackageManager:
      return Facts::Updates::kPackageManager;
    case update::Installation::kOther:
      break;
  }
  return Facts::Updates::kCannot;
}

Facts::Updates updates_for_this_program() { return updates_for(update::running_installation()); }

// Symbolic links are followed, so two entries that reach the same file by different names give the
// same path. A bare "kestrin" is searched for on the PATH of this process, which may differ from
// the one the desktop session uses.
std::string installed_program(const std::string& exec) {
  if (exec.empty()) return {};
  if (g_path_is_absolute(exec.c_str())) {
    return g_file_test(exec.c_str(), G_FILE_TEST_IS_EXECUTABLE) ? real_path(exec.c_str())
                                                                : std::string();
  }
  const GCharPtr found(g_find_program_in_path(exec.c_str()));
  return found ? real_path(found.get()) : std::string();
}

Facts local_integration_facts(const IntegrationSources& sources, GdkDisplay* display) {
  platform::assert_main_thread();
  Facts facts;
  facts.version = sources.version;
  facts.made_at = static_cast<std::int64_t>(std::time(nullptr));
  facts.session_type = environment("XDG_SESSION_TYPE");
  facts.current_desktop = environment("XDG_CURRENT_DESKTOP");
  if (display != nullptr) facts.display_backend = display_backend(display);
  // A placeholder that print_integration_report replaces once it has asked, so the question must
  // come after this function.
  facts.notification_server = unknown_server("not asked yet");
  facts.notifications_switch = notifications_switch(sources.app_id);
  // Resolved by the same real_path() as the link handler's and the autostart entry's programs, so
  // the three can be compared as text.
  facts.this_program = real_path("/proc/self/exe");
  facts.link_handler = link_handler();
  facts.autostart_on = platform::autostart_is_on(sources.app_id);
  if (facts.autostart_on) {
    const std::string entry = platform::autostart_entry_path(sources.app_id);
    const auto info =
        GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(entry.c_str()));
    // `info` is null when GLib cannot load the entry; autostart then still counts as on, with an
    // empty exec and program.
    const char* exec = info ? g_app_info_get_executable(G_APP_INFO(info.get())) : nullptr;
    facts.autostart_exec = exec != nullptr ? exec : "";
    facts.autostart_program = installed_program(facts.autostart_exec);
  }
  facts.app_origin = sources.app_root;
  facts.updates = sources.updates;
  facts.last_update_check = sources.last_update_check;
  if (display != nullptr) facts.software_rendering = platform::gl_renders_in_software(display);
  // These functions report the library loaded at run time, which can be newer than the headers
  // this was built with.
  facts.webkit_version = std::to_string(webkit_get_major_version()) + "." +
                         std::to_string(webkit_get_minor_version()) + "." +
                         std::to_string(webkit_get_micro_version());
  facts.spell_checking = sources.spell_checking;
  facts.spelling_languages = sources.spelling_languages;
  facts.data_dir = sources.data_dir;
  facts.data_dir_exists = g_file_test(sources.data_dir.c_str(), G_FILE_TEST_IS_DIR) != FALSE;
  // Creating a file in a folder takes both write and search permission, so W_OK alone would not be
  // enough.
  facts.data_dir_writable =
      facts.data_dir_exists && ::access(sources.data_dir.c_str(), W_OK | X_OK) == 0;
  return facts;
}

// The type checks come before any field is read, since string_at relies on them. A missing or odd
// capabilities answer does not undo kAnswered; it only leaves the list empty.
Facts::NotificationServer notification_server_facts(GVariant* information, GVariant* capabilities) {
  Facts::NotificationServer server;
  if (information == nullptr || !g_variant_is_of_type(information, G_VARIANT_TYPE("(ssss)"))) {
    server.state = Facts::NotificationServer::State::kNone;
    return server;
  }
  server.state = Facts::NotificationServer::State::kAnswered;
  server.name = string_at(information, 0);
  server.vendor = string_at(information, 1);
  server.version = string_at(information, 2);
  server.protocol_version = string_at(information, 3);
  if (capabilities != nullptr && g_variant_is_of_type(capabilities, G_VARIANT_TYPE("(as)"))) {
    // "(as)" is a tuple holding one array, so the array is unwrapped before its strings are read.
    const platform::GVariantPtr list(g_variant_get_child_value(capabilities, 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      server.capabilities.push_back(string_at(list.get(), i));
    }
  }
  return server;
}

// Writes only the route, the reachability and the duration, leaving the other facts alone. Either
// function may be empty: without `route` the route is "", and without `reachable` the host counts
// as unreachable.
void check_connection(const ConnectionCheck& check, const std::string& app_root, Facts& facts) {
  facts.route = check.route ? check.route(app_root) : std::string();
  // Started after the route lookup, so only the reachability check is timed, and on the steady
  // clock, which changes to the system time do not disturb.
  const auto start = std::chrono::steady_clock::now();
  const bool reachable = check.reachable && check.reachable(app_root);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  facts.reachability =
      reachable ? Facts::Reachability::kReachable : Facts::Reachability::kUnreachable;
  // Whole milliseconds, rounded down: 1999.7 ms is stored as 1999. A failed check is timed too,
  // giving how long it took to fail.
  facts.check_milliseconds = static_cast<std::uint32_t>(took.count());
}

IntegrationSources sources_from_files(std::string version, std::string app_id,
                                      std::string app_root) {
  IntegrationSources sources;
  sources.version = std::move(version);
  // Must come before `app_id` is moved from on the next line.
  sources.data_dir = platform::data_dir(app_id);
  sources.app_id = std::move(app_id);
  sources.app_root = std::move(app_root);
  if (const auto text =
          files::read_small_file(sources.data_dir + "/" + SpellChecking::kFileName, 64)) {
    // True is the answer both when no text could be read (the default stays) and when the text is
    // not a recognised choice; only a readable "off" choice turns it false.
    sources.spell_checking = policy::read_spell_checking_choice(*text).value_or(true);
  }
  if (const auto text = files::read_small_file(sources.data_dir + "/" + kLastUpdateCheckFile, 64)) {
    sources.last_update_check = policy::parse_last_update_check(*text);
  }
  sources.updates = updates_for_this_program();
  return sources;
}

// The local facts come first because they create the Facts value that the later steps fill in.
// Dictionaries already given in `sources` are kept; without a display, or with spell checking off,
// none are chosen here. An absent server or an unreachable host is told in the text and does not
// change the exit status.
int print_integration_report(const IntegrationSources& sources, GdkDisplay* display,
                             const ConnectionCheck& check) {
  Facts facts = local_integration_facts(sources, display);
  // The dictionaries this copy would use, where WebKit can start (it needs GTK's display): its
  // choice is the process's, and an ephemeral web context writes nothing to disk.
  if (display != nullptr && facts.spell_checking && !facts.spelling_languages) {
    const auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    facts.spelling_languages = choose_dictionaries(context.get());
  }
  facts.notification_server = ask_notification_server();
  check_connection(check, sources.app_root, facts);
  const std::string text = policy::integration_report_text(facts);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace kestrin::app
