// Revealing a file on a private session bus: the file manager is asked when it is there, the
// folder is opened with the default handler when it is not. No display.
#include "platform/reveal.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/gobject_ptr.h"

namespace kestrin::platform {
namespace {

namespace fs = std::filesystem;

// A private session bus, and private XDG folders whose default handler for folders records what
// it was asked to open. GLib reads both once, at first use: set before any test runs.
class PrivateSession : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kestrin-reveal-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    const fs::path applications = root_ / "data" / "applications";
    fs::create_directories(applications);
    fs::create_directories(root_ / "config");
    const fs::path opener = root_ / "open-folder";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened_log().string()
                          << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    std::ofstream(applications / "kestrin-test-folders.desktop")
        << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << opener.string()
        << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\ninode/directory=kestrin-test-folders.desktop\n";
    ASSERT_EQ(setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1), 0);
    start_bus();
  }

  void TearDown() override {
    if (bus_pid_ > 0) {
      ::kill(bus_pid_, SIGTERM);
      ::waitpid(bus_pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static fs::path root() { return root_; }
  static fs::path opened_log() { return root_ / "opened.log"; }
  static const std::string& bus_address() { return address_; }

 private:
  void start_bus() {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::dup2(ready[1], 3);
      const std::string address = "--address=unix:path=" + (root_ / "bus").string();
      const char* const argv[] = {"dbus-daemon",   "--session",         "--nofork", "--nopidfile",
                                  address.c_str(), "--print-address=3", nullptr};
      ::execvp(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    bus_pid_ = pid;
    ::close(ready[1]);
    std::string address;
    char c = 0;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(ready[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    address_ = address;
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1), 0);
  }

  static inline fs::path root_;
  static inline std::string address_;
  pid_t bus_pid_ = -1;
};

[[maybe_unused]] const auto* const kPrivateSession =
    ::testing::AddGlobalTestEnvironment(new PrivateSession);

bool run_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A file manager on a connection of its own that records every ShowItems call.
class FakeFileManager {
 public:
  struct Call {
    std::vector<std::string> uris;
    std::string startup_id;
  };

  FakeFileManager() {
    GErrorPtr error;
    connection_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        PrivateSession::bus_address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        .method_call =
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
              auto* self = static_cast<FakeFileManager*>(data);
              if (std::string_view(method) == "ShowItems") {
                GStrvPtr uris;
                const gchar* startup = nullptr;
                gchar** raw = nullptr;
                g_variant_get(parameters, "(^as&s)", &raw, &startup);
                uris.reset(raw);
                Call call{{}, startup};
                for (gchar** uri = uris.get(); uri && *uri; ++uri) call.uris.emplace_back(*uri);
                self->calls.push_back(std::move(call));
              }
              g_dbus_method_invocation_return_value(invocation, nullptr);
            },
        .get_property = nullptr,
        .set_property = nullptr,
        .padding = {},
    };
    object_id_ =
        g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/FileManager1",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_id_ = g_bus_own_name_on_connection(
        connection_.get(), "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<FakeFileManager*>(data)->owned_ = true;
        },
        nullptr, this, nullptr);
  }
  ~FakeFileManager() {
    if (owner_id_) g_bus_unown_name(owner_id_);
    if (object_id_) g_dbus_connection_unregister_object(connection_.get(), object_id_);
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  bool wait_owned() {
    return connection_ && run_until([this] { return owned_; });
  }

  std::vector<Call> calls;

 private:
  GObjectPtr<GDBusConnection> connection_;
  guint object_id_ = 0;
  guint owner_id_ = 0;
  bool owned_ = false;
};

TEST(RevealFile, AsksTheFileManagerElseOpensTheFolder) {
  const fs::path shown = PrivateSession::root() / "shown";
  const fs::path opened = PrivateSession::root() / "opened";
  fs::create_directories(shown);
  fs::create_directories(opened);
  {
    FakeFileManager file_manager;
    ASSERT_TRUE(file_manager.wait_owned());
    reveal_file((shown / "Quarterly report #1.pdf").string());
    ASSERT_TRUE(run_until([&] { return !file_manager.calls.empty(); }));
    ASSERT_EQ(file_manager.calls.size(), 1u);
    EXPECT_EQ(
        file_manager.calls[0].uris,
        std::vector<std::string>{"file://" + shown.string() + "/Quarterly%20report%20%231.pdf"});
    EXPECT_EQ(file_manager.calls[0].startup_id, "");
  }
  // No file manager on the bus any more: the folder holding the file is opened instead. (The
  // answer to the first call came before this one's, so a folder opened for it would be
  // listed first.)
  // (GIO hands a local folder to the handler as a path.)
  const std::vector<std::string> expected{opened.string()};
  reveal_file((opened / "report.pdf").string());
  ASSERT_TRUE(run_until([&] {
    const std::vector<std::string> lines = lines_of(PrivateSession::opened_log());
    return std::find(lines.begin(), lines.end(), expected[0]) != lines.end();
  }));
  EXPECT_EQ(lines_of(PrivateSession::opened_log()), expected);
}

}  // namespace
}  // namespace kestrin::platform
