// Revealing a file on a private session bus: the file manager is asked when it is there, the
// folder is opened with the default handler when it is not. No display.
#include "platform/reveal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/testing/main_loop.h"
#include "platform/testing/private_session.h"

namespace kestrin::platform {
namespace {

namespace fs = std::filesystem;

// A private session bus, and private XDG folders whose default handler for folders records what
// it was asked to open. GLib reads both once, at first use: set before any test runs.
class PrivateSession : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = testing::TempXdgHome::create("reveal");
    ASSERT_TRUE(home_) << "no temporary folder";
    ASSERT_TRUE(home_->hide_system_folders());
    const fs::path applications = home_->data() / "applications";
    fs::create_directories(applications);
    fs::create_directories(home_->config());
    const fs::path opener = root() / "open-folder";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened_log().string()
                          << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    std::ofstream(applications / "kestrin-test-folders.desktop")
        << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << opener.string()
        << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
    std::ofstream(home_->config() / "mimeapps.list")
        << "[Default Applications]\ninode/directory=kestrin-test-folders.desktop\n";
    bus_ = testing::PrivateSessionBus::start(root());
    ASSERT_TRUE(bus_) << "dbus-daemon did not start";
  }

  void TearDown() override {
    bus_.reset();
    home_.reset();
  }

  static fs::path root() { return home_->root(); }
  static fs::path opened_log() { return root() / "opened.log"; }
  static const std::string& bus_address() { return bus_->address(); }

 private:
  static inline std::optional<testing::TempXdgHome> home_;
  static inline std::optional<testing::PrivateSessionBus> bus_;
};

[[maybe_unused]] const auto* const kPrivateSession =
    ::testing::AddGlobalTestEnvironment(new PrivateSession);

using testing::run_main_loop_until;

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
    return connection_ && run_main_loop_until([this] { return owned_; });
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
    ASSERT_TRUE(run_main_loop_until([&] { return !file_manager.calls.empty(); }));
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
  ASSERT_TRUE(run_main_loop_until([&] {
    const std::vector<std::string> lines = lines_of(PrivateSession::opened_log());
    return std::find(lines.begin(), lines.end(), expected[0]) != lines.end();
  }));
  EXPECT_EQ(lines_of(PrivateSession::opened_log()), expected);
}

// Cancelled on its way (the program is ending): neither the file manager nor the folder.
TEST(RevealFile, ACancelledRevealDoesNothing) {
  const fs::path cancelled = PrivateSession::root() / "cancelled";
  fs::create_directories(cancelled);
  FakeFileManager file_manager;
  ASSERT_TRUE(file_manager.wait_owned());
  auto cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  reveal_file((cancelled / "late.pdf").string(), cancellable.get());
  g_cancellable_cancel(cancellable.get());
  // A reveal made after it, not cancelled, marks the moment the first would have arrived.
  reveal_file((cancelled / "marker.pdf").string());
  ASSERT_TRUE(run_main_loop_until([&] { return !file_manager.calls.empty(); }));
  testing::drain_main_loop();
  ASSERT_EQ(file_manager.calls.size(), 1u);
  EXPECT_EQ(file_manager.calls[0].uris,
            std::vector<std::string>{"file://" + cancelled.string() + "/marker.pdf"});
  const std::vector<std::string> opened = lines_of(PrivateSession::opened_log());
  EXPECT_EQ(std::find(opened.begin(), opened.end(), cancelled.string()), opened.end());
}

}  // namespace
}  // namespace kestrin::platform
