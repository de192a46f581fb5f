// A private desktop session for tests (used by tests only): HOME and the XDG folders in a
// temporary folder, and a D-Bus session bus of the test's own. GLib reads the folders and the
// bus address once, at first use, so both are made before anything asks GLib, typically in a
// ::testing::Environment:
//
//   auto home = TempXdgHome::create("reveal");
//   auto bus = PrivateSessionBus::start(home->root());
#pragma once

#include <gio/gio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/gobject_ptr.h"
#include "platform/testing/main_loop.h"
#include "platform/testing/processes.h"

namespace kestrin::platform::testing {

// A temporary folder holding HOME and the XDG user folders; removed with its contents when this
// goes. Only HOME itself is created: the XDG folders appear when something writes into them.
class TempXdgHome {
 public:
  // Makes <temp>/kestrin-<name>-XXXXXX and points the environment into it: HOME=<root>/home,
  // XDG_CONFIG_HOME=<root>/config, XDG_DATA_HOME=<root>/data, XDG_CACHE_HOME=<root>/cache,
  // XDG_STATE_HOME=<root>/state. Nothing when the folder cannot be made.
  static std::optional<TempXdgHome> create(std::string_view name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) return std::nullopt;
    std::string pattern = (temp / ("kestrin-" + std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    TempXdgHome home(pattern);
    if (!fs::create_directories(home.home(), error) || error) return std::nullopt;
    const std::pair<const char*, fs::path> variables[] = {{"HOME", home.home()},
                                                          {"XDG_CONFIG_HOME", home.config()},
                                                          {"XDG_DATA_HOME", home.data()},
                                                          {"XDG_CACHE_HOME", home.cache()},
                                                          {"XDG_STATE_HOME", home.state()}};
    for (const auto& [variable, path] : variables) {
      if (::setenv(variable, path.c_str(), 1) != 0) return std::nullopt;
    }
    return home;
  }

  TempXdgHome(TempXdgHome&& other) noexcept : root_(std::exchange(other.root_, {})) {}
  TempXdgHome& operator=(TempXdgHome&& other) noexcept {
    if (this != &other) {
      remove();
      root_ = std::exchange(other.root_, {});
    }
    return *this;
  }
  TempXdgHome(const TempXdgHome&) = delete;
  TempXdgHome& operator=(const TempXdgHome&) = delete;
  ~TempXdgHome() { remove(); }

  const std::filesystem::path& root() const noexcept { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path cache() const { return root_ / "cache"; }
  std::filesystem::path state() const { return root_ / "state"; }

  // Also hides the system's shared data and configuration folders (XDG_DATA_DIRS and
  // XDG_CONFIG_DIRS name a folder that does not exist): only what the test writes is found, for
  // example no installed handler for a MIME type. Also hides installed GSettings schemas.
  bool hide_system_folders() const {
    const std::string none = (root_ / "none").string();
    return ::setenv("XDG_DATA_DIRS", none.c_str(), 1) == 0 &&
           ::setenv("XDG_CONFIG_DIRS", none.c_str(), 1) == 0;
  }

 private:
  explicit TempXdgHome(std::filesystem::path root) : root_(std::move(root)) {}

  void remove() noexcept {
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    root_.clear();
  }

  std::filesystem::path root_;
};

// A session bus daemon of the test's own, on a socket in a given folder, stopped when this goes.
// Its configuration is a desktop session's (policy and limits) without the services started on
// demand: a name is on the bus only while a process of the test owns it, whatever is installed
// on the machine.
class PrivateSessionBus {
 public:
  // Starts the daemon, waits until it is ready and points DBUS_SESSION_BUS_ADDRESS at it. This
  // process's shared session connection (the one g_bus_get gives) is made at once and held, with
  // exit-on-close off, so that stopping the bus does not end the test program. Nothing when the
  // daemon cannot be started.
  static std::optional<PrivateSessionBus> start(const std::filesystem::path& folder) {
    const std::filesystem::path config = folder / "session-bus.conf";
    {
      std::ofstream out(config);
      out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:path="
          << xml_text((folder / "session-bus").string())
          << "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             // A desktop session's limits, which its programs never reach.
             "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
             "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
             "  <limit name=\"max_message_size\">1000000000</limit>\n"
             "  <limit name=\"max_names_per_connection\">50000</limit>\n"
             "  <limit name=\"max_match_rules_per_connection\">50000</limit>\n"
             "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
             "</busconfig>\n";
      if (!out.flush()) return std::nullopt;
    }
    auto daemon = spawn_with_ready_fd({"dbus-daemon", "--config-file=" + config.string(),
                                       "--nofork", "--nopidfile", "--print-address=3"});
    if (!daemon) return std::nullopt;
    if (::setenv("DBUS_SESSION_BUS_ADDRESS", daemon->ready_line.c_str(), 1) != 0) {
      return std::nullopt;
    }
    GErrorPtr error;
    auto connection = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!connection) return std::nullopt;
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return PrivateSessionBus(std::move(*daemon), std::move(connection));
  }

  PrivateSessionBus(PrivateSessionBus&&) noexcept = default;
  PrivateSessionBus& operator=(PrivateSessionBus&&) noexcept = default;
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  ~PrivateSessionBus() {
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    // Then the daemon stops (its ChildProcess).
  }

  // The bus's address, as DBUS_SESSION_BUS_ADDRESS holds it.
  const std::string& address() const noexcept { return address_; }
  // This process's shared session connection.
  GDBusConnection* connection() const noexcept { return connection_.get(); }

  // Runs the main loop until `name` has an owner on the bus (or, with `owned` false, has none);
  // false when that did not happen within kPatience.
  bool wait_for_name(const std::string& name, bool owned = true) const {
    struct Watch {
      bool owned = false;
      bool known = false;
    } watch;
    const guint id = g_bus_watch_name_on_connection(
        connection_.get(), name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          *static_cast<Watch*>(data) = {true, true};
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          *static_cast<Watch*>(data) = {false, true};
        },
        &watch, nullptr);
    const bool reached = run_main_loop_until([&] { return watch.known && watch.owned == owned; });
    g_bus_unwatch_name(id);
    return reached;
  }

 private:
  PrivateSessionBus(ReadyProcess daemon, GObjectPtr<GDBusConnection> connection)
      : daemon_(std::move(daemon.process)),
        address_(std::move(daemon.ready_line)),
        connection_(std::move(connection)) {}

  static std::string xml_text(std::string_view text) {
    return std::string(GCharPtr(g_markup_escape_text(std::string(text).c_str(), -1)).view());
  }

  ChildProcess daemon_;
  std::string address_;
  GObjectPtr<GDBusConnection> connection_;
};

}  // namespace kestrin::platform::testing
