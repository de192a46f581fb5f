// Desktop notifications on a private session bus: against python3-dbusmock's notification server
// (which records every call and emits the server's signals when told to), against no server at
// all, and against one that never answers. GSettings keeps its values in memory. No display.
#include "platform/desktop_notifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "platform/gobject_ptr.h"
#include "platform/testing/main_loop.h"
#include "platform/testing/private_session.h"
#include "platform/testing/processes.h"

namespace kestrin::platform {
namespace {

namespace fs = std::filesystem;
using testing::run_main_loop_until;

// Also expected as the icon name and, spelled out again as a literal, as the desktop-entry hint in
// expected_call(), so the two must change together.
constexpr char kAppId[] = "test.kestrin.Kestrin";
constexpr char kServerName[] = "org.freedesktop.Notifications";
constexpr char kServerPath[] = "/org/freedesktop/Notifications";
// Relocatable schema: it has no path of its own, so each reader supplies one from
// gnome_notification_settings_path(). The XML in the GnomeAppSwitch test repeats this id by hand.
constexpr char kGnomeSchema[] = "org.gnome.desktop.notifications.application";

// Sets up the temporary home and the bus once for the whole program. A fatal failure in SetUp()
// makes GoogleTest skip running the tests, so they can use root() and bus() without checking them.
class PrivateSession : public ::testing::Environment {
 public:
  void SetUp() override {
    // Before GLib first looks: settings written by a test stay in this process.
    ASSERT_EQ(setenv("GSETTINGS_BACKEND", "memory", 1), 0);
    home_ = testing::TempXdgHome::create("notifications");
    ASSERT_TRUE(home_) << "no temporary folder";
    // The bus is started with the home folder's root, so the home has to exist first; TearDown()
    // releases the two in the opposite order.
    bus_ = testing::PrivateSessionBus::start(home_->root());
    ASSERT_TRUE(bus_) << "dbus-daemon did not start";
  }
  void TearDown() override {
    bus_.reset();
    home_.reset();
  }

  // Dereferences the optional, so this is valid only between SetUp() and TearDown(), not from
  // static initialisers.
  static const fs::path& root() { return home_->root(); }
  static const testing::PrivateSessionBus& bus() { return *bus_; }

 private:
  // Static, because GoogleTest owns the environment object and the tests and helpers have no
  // pointer to it.
  static inline std::optional<testing::TempXdgHome> home_;
  static inline std::optional<testing::PrivateSessionBus> bus_;
};

// Registration has to happen before RUN_ALL_TESTS(), and initialising this constant does that.
// GoogleTest takes ownership of the object, so nothing here deletes it; the variable itself is not
// read.
[[maybe_unused]] const auto* const kPrivateSession =
    ::testing::AddGlobalTestEnvironment(new PrivateSession);

// ---- GNOME's per-application switch and the settings program (no bus) ----

TEST(GnomeSettingsPath, IsGnomeShellsNameForTheApplication) {
  // Letters become lower case, digits stay, and other bytes turn into '-'. In the accented case
  // the '.' and the two bytes of the first letter give one dash, "t" stays, and the last two bytes
  // give one more dash, which is kept at the end: "org-example-t-". An empty id gives an empty
  // path, not the bare prefix.
  const struct {
    const char* app_id;
    const char* path;
  } cases[] = {
      {"test.kestrin.Kestrin",
       "/org/gnome/desktop/notifications/application/test-kestrin-kestrin/"},
      {"org.example.My_App2", "/org/gnome/desktop/notifications/application/org-example-my-app2/"},
      // Runs of characters that become '-' collapse, existing dashes included.
      {"org.example.a-.b", "/org/gnome/desktop/notifications/application/org-example-a-b/"},
      {"Org.Example.\xc3\x89t\xc3\xa9",
       "/org/gnome/desktop/notifications/application/org-example-t-/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_id);
    EXPECT_EQ(gnome_notification_settings_path(c.app_id), c.path);
  }
}

// A schema source made from `schema_xml`, compiled into a folder of its own.
struct CompiledSchemas {
  // Leaves `source` null when the compiler cannot be started, fails or is killed, so a caller has
  // to check it before use. `name` must differ between instances that should not share a folder.
  explicit CompiledSchemas(const std::string& name, const std::string& schema_xml) {
    dir = PrivateSession::root() / ("schemas-" + name);
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the compiler reads it.
    std::ofstream(dir / "test.gschema.xml") << schema_xml;
    auto compiler = testing::spawn({"glib-compile-schemas", dir.string()});
    if (!compiler) return;
    const int status = compiler->wait();
    // A negative status counts as failure before the wait macros look at it.
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return;
    // The null parent matters: a lookup in this source cannot fall through to the schemas
    // installed on the machine, so the test sees just the XML it wrote.
    source = g_settings_schema_source_new_from_directory(dir.c_str(), nullptr, TRUE, nullptr);
  }
  ~CompiledSchemas() {
    if (source) g_settings_schema_source_unref(source);
  }
  CompiledSchemas(const CompiledSchemas&) = delete;
  CompiledSchemas& operator=(const CompiledSchemas&) = delete;

  fs::path dir;
  // Owned; null after any failed step of the constructor.
  GSettingsSchemaSource* source = nullptr;
};

// Sets GNOME's switch for `app_id` in the installed schema (the settings live in memory).
void set_gnome_switch(std::string_view app_id, bool enable) {
  // The default source is borrowed and not released here. It can be null on a machine without
  // schemas, so callers check gnome_schema_installed() first.
  GSettingsSchemaSource* installed = g_settings_schema_source_get_default();
  GSettingsSchema* schema = g_settings_schema_source_lookup(installed, kGnomeSchema, TRUE);
  // In a helper, ASSERT ends only the helper: the failure is recorded, but the calling test goes
  // on.
  ASSERT_NE(schema, nullptr);
  const std::string path = gnome_notification_settings_path(app_id);
  // The null backend selects the process-wide default, which is the in-memory one. The value
  // therefore reaches other GSettings objects on the same path and outlives this one, which is why
  // tests that turn the switch off turn it on again.
  auto settings = GObjectPtr<GSettings>::adopt(g_settings_new_full(schema, nullptr, path.c_str()));
  // The settings object holds its own reference to the schema, so the one from the lookup can go
  // now.
  g_settings_schema_unref(schema);
  ASSERT_TRUE(g_settings_set_boolean(settings.get(), "enable", enable));
}

// Tests that need the real schema skip themselves when this is false. Both outcomes of a bare
// machine are covered: no schema source at all, and a source without GNOME's schema.
bool gnome_schema_installed() {
  GSettingsSchemaSource* installed = g_settings_schema_source_get_default();
  if (!installed) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(installed, kGnomeSchema, TRUE);
  if (!schema) return false;
  // The lookup returned a new reference; only its existence was of interest.
  g_settings_schema_unref(schema);
  return true;
}

TEST(GnomeAppSwitch, ReadsOnlyGnomesOwnSchemaAndNeverAborts) {
  EXPECT_EQ(gnome_app_switch(nullptr, kAppId), GnomeAppSwitch::kNotInstalled);

  // Schemas installed, but not GNOME's, or not shaped as GNOME ships it: nothing to read.
  const struct {
    // Each entry breaks one condition for reading the switch: the id, the free path, the presence
    // of the key, and its boolean type. GLib treats using such a schema wrongly as a programming
    // error and may abort the process. All defaults say false, so a value read by mistake would
    // show up as kOff instead of kNotInstalled.
    const char* name;
    const char* xml;
  } unusable[] = {
      {"other",
       "<schemalist><schema id='org.example.Other'>"
       "<key name='enable' type='b'><default>false</default></key></schema></schemalist>"},
      {"fixed-path",
       "<schemalist><schema id='org.gnome.desktop.notifications.application' "
       "path='/org/example/fixed/'><key name='enable' type='b'>"
       "<default>false</default></key></schema></schemalist>"},
      {"no-key",
       "<schemalist><schema id='org.gnome.desktop.notifications.application'>"
       "<key name='show-banners' type='b'><default>false</default></key>"
       "</schema></schemalist>"},
      {"string-key",
       "<schemalist><schema id='org.gnome.desktop.notifications.application'>"
       "<key name='enable' type='s'><default>'false'</default></key>"
       "</schema></schemalist>"},
  };
  for (const auto& schema : unusable) {
    SCOPED_TRACE(schema.name);
    const CompiledSchemas compiled(schema.name, schema.xml);
    // Separates a failed compilation from the result under test: a null source also gives
    // kNotInstalled, so the next check would pass without testing anything.
    ASSERT_NE(compiled.source, nullptr) << "glib-compile-schemas failed";
    EXPECT_EQ(gnome_app_switch(compiled.source, kAppId), GnomeAppSwitch::kNotInstalled);
  }

  // The checks above need no GNOME files and have already run at this point; only the rest is
  // skipped.
  if (!gnome_schema_installed()) GTEST_SKIP() << "GNOME's notification schemas not installed";
  GSettingsSchemaSource* installed = g_settings_schema_source_get_default();
  EXPECT_EQ(gnome_app_switch(installed, kAppId), GnomeAppSwitch::kOn);  // GNOME's default
  set_gnome_switch(kAppId, false);
  EXPECT_EQ(gnome_app_switch(installed, kAppId), GnomeAppSwitch::kOff);
  // Only this application's switch counts.
  EXPECT_EQ(gnome_app_switch(installed, "org.example.Other"), GnomeAppSwitch::kOn);
  // Besides testing the way back, this restores the value for later tests in the same process.
  set_gnome_switch(kAppId, true);
  EXPECT_EQ(gnome_app_switch(installed, kAppId), GnomeAppSwitch::kOn);
}

// The installed programs come from a callback, so the result does not depend on what the machine
// has. For "GNOME:KDE" with only systemsettings present, GNOME is known but its program is
// missing, so KDE is tried and its command is returned.
TEST(NotificationSettingsCommand, FollowsTheFirstKnownDesktopWithItsProgramInstalled) {
  using Command = std::vector<std::string>;
  const Command gnome{"gnome-control-center", "notifications"};
  const Command kde{"systemsettings", "kcm_notifications"};
  const Command kde5{"systemsettings5", "kcm_notifications"};
  // With every program present, the choice depends on the desktop name alone. It also shows that
  // systemsettings is preferred to systemsettings5 when both are there.
  const std::set<std::string> everything{"gnome-control-center", "systemsettings",
                                         "systemsettings5",      "xfce4-notifyd-config",
                                         "cinnamon-settings",    "mate-notification-properties"};
  const struct {
    const char* desktop;
    // What the callback reports as present for this case; the expected command is empty when
    // nothing fits.
    std::set<std::string> installed;
    Command expected;
  } cases[] = {
      {"GNOME", everything, gnome},
      {"ubuntu:GNOME", everything, gnome},
      {"gnome", everything, gnome},
      {"KDE", everything, kde},
      {"KDE", {"systemsettings5"}, kde5},
      {"XFCE", everything, {"xfce4-notifyd-config"}},
      {"X-Cinnamon", everything, {"cinnamon-settings", "notifications"}},
      {"MATE", everything, {"mate-notification-properties"}},
      // The first desktop known wins; one whose program is missing gives way to the next.
      {"KDE:GNOME", everything, kde},
      {"GNOME:KDE", {"systemsettings"}, kde},
      // Nothing known, or nothing installed: nothing to start.
      {"GNOME", {}, {}},
      {"Hyprland", everything, {}},
      {"", everything, {}},
      {":", everything, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    EXPECT_EQ(
        notification_settings_command(
            c.desktop, [&](const std::string& program) { return c.installed.count(program); }),
        c.expected);
  }
}

// ---- On the bus ----

// One Notify call as the server received it.
struct NotifyCall {
  // Filled first by to_call(). If it is not the expected signature, the other fields keep their
  // defaults and the failure message shows these types.
  std::string types;  // the argument types, in order
  std::string app_name;
  // The default differs from the 0 that expected_call() wants, so a field that was not filled in
  // cannot pass for a correct one.
  guint32 replaces_id = 1;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // Printed with type annotations, so a value of the right text but the wrong type still differs:
  // a string appears in single quotes. The map makes the order of the hints irrelevant.
  std::map<std::string, std::string> hints;  // name -> value printed with its type
  gint32 expire_timeout = 0;

  // Compares all fields, so an extra hint or action fails a test just as a missing one does.
  bool operator==(const NotifyCall&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NotifyCall. It turns a failed comparison into readable text.
void PrintTo(const NotifyCall& call, std::ostream* out) {
  *out << call.types << " (" << call.app_name << ", " << call.replaces_id << ", " << call.app_icon
       << ", " << call.summary << ", " << call.body << ", [";
  for (const auto& action : call.actions) *out << action << " ";
  *out << "], {";
  for (const auto& [name, value] : call.hints) *out << name << ": " << value << " ";
  *out << "}, " << call.expire_timeout << ")";
}

// The parts that are the same for every notification are fixed here. Replaces-id 0 asks for a new
// notification, "default" and "Open" are one action's key and label, and -1 leaves the display
// time to the server.
NotifyCall expected_call(std::string summary, std::string body) {
  return {"susssasa{sv}i",
          "Kestrin",
          0,
          kAppId,
          std::move(summary),
          std::move(body),
          {"default", "Open"},
          {{"desktop-entry", "'test.kestrin.Kestrin'"}},
          -1};
}

// Takes over `parameters` when they are floating, as g_variant_new() returns them. A failure is
// recorded and a null reply returned, so callers that read the reply must check it.
GVariantPtr call_sync(const char* name, const char* path, const char* interface, const char* method,
                      GVariant* parameters, const GVariantType* reply_type) {
  GErrorPtr error;
  // Blocks this thread without running the default main loop. Callbacks of the code under test
  // that depend on that loop wait until the test runs it, for example through
  // run_main_loop_until().
  GVariantPtr reply(g_dbus_connection_call_sync(PrivateSession::bus().connection(), name, path,
                                                interface, method, parameters, reply_type,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  EXPECT_TRUE(reply) << method << ": " << error.message();
  return reply;
}

// python3-dbusmock's notification server, on the private bus for the life of this object.
class MockServer {
 public:
  // `capabilities`: what the server says it can do (space-separated); empty for the template's
  // own list, which includes body-markup.
  explicit MockServer(const std::string& capabilities = "") {
    // The interpreter is given by absolute path, so the search path has no part in choosing it.
    std::vector<std::string> argv = {"/usr/bin/python3", "-m",         "dbusmock",
                                     "--session",        "--template", "notification_daemon"};
    if (!capabilities.empty()) {
      argv.push_back("--parameters");
      // The text goes into the JSON unescaped, so it must not contain quotes or backslashes. "body
      // actions" gives {"capabilities": "body actions"}.
      argv.push_back("{\"capabilities\": \"" + capabilities + "\"}");
    }
    auto process = testing::spawn(argv);
    if (!process) return;
    process_ = std::move(*process);
    // ready_ stays false if the process did not start or the name did not appear. A constructor
    // cannot use ASSERT, so each test asserts ready() itself.
    ready_ = PrivateSession::bus().wait_for_name(kServerName);
  }
  ~MockServer() { stop(); }
  MockServer(const MockServer&) = delete;
  MockServer& operator=(const MockServer&) = delete;

  bool ready() const { return ready_; }

  void stop() {
    if (!process_) return;
    process_.stop();
    // Waits until the name has left the bus. Otherwise the next server in the same test, or the
    // next test, could still meet the old owner.
    EXPECT_TRUE(PrivateSession::bus().wait_for_name(kServerName, false));
  }

  // Asks the mock for its log of Notify calls, in the order they arrived. The log is complete only
  // for calls that have been answered, so tests first wait with wait_tracked() or drain_calls().
  // The list is empty when the query fails.
  std::vector<NotifyCall> notify_calls() {
    std::vector<NotifyCall> calls;
    const GVariantPtr reply =
        mock("GetMethodCalls", g_variant_new("(s)", "Notify"), G_VARIANT_TYPE("(a(tav))"));
    if (!reply) return calls;
    // The format string allocates this iterator, and it has to be freed by hand after the loop.
    GVariantIter* rows = nullptr;
    g_variant_get(reply.get(), "(a(tav))", &rows);
    guint64 timestamp = 0;
    GVariantIter* args = nullptr;
    // g_variant_iter_next() does not release the values of the previous round, so each row's
    // `args` iterator is freed inside the loop.
    while (g_variant_iter_next(rows, "(tav)", &timestamp, &args)) {
      std::vector<GVariantPtr> values;
      GVariant* value = nullptr;
      while (g_variant_iter_next(args, "v", &value)) values.emplace_back(value);
      // The values hold their own references, so they remain valid after the iterator is gone.
      g_variant_iter_free(args);
      calls.push_back(to_call(values));
    }
    g_variant_iter_free(rows);
    return calls;
  }

  // The server's signals, as a real server sends them.
  void click(guint32 id, const char* action) {
    emit("ActionInvoked", "us", {g_variant_new_uint32(id), g_variant_new_string(action)});
  }
  // What a server of version 1.2 of the notification protocol sends just before ActionInvoked.
  void activation_token(guint32 id, const char* token) {
    emit("ActivationToken", "us", {g_variant_new_uint32(id), g_variant_new_string(token)});
  }
  void close(guint32 id) {
    // The second number is the protocol's reason for closing; 2 means that the user dismissed the
    // notification.
    emit("NotificationClosed", "uu", {g_variant_new_uint32(id), g_variant_new_uint32(2)});
  }

 private:
  // Joins the argument types and stops there if they are not exactly s, u, s, s, s, as, a{sv}, i.
  // The typed getters and fixed indexes below rely on that check.
  static NotifyCall to_call(const std::vector<GVariantPtr>& values) {
    NotifyCall call;
    for (const auto& v : values) call.types += g_variant_get_type_string(v.get());
    if (call.types != "susssasa{sv}i") return call;
    call.app_name = g_variant_get_string(values[0].get(), nullptr);
    call.replaces_id = g_variant_get_uint32(values[1].get());
    call.app_icon = g_variant_get_string(values[2].get(), nullptr);
    call.summary = g_variant_get_string(values[3].get(), nullptr);
    call.body = g_variant_get_string(values[4].get(), nullptr);
    GStrvPtr actions(g_variant_dup_strv(values[5].get(), nullptr));
    for (gchar** a = actions.get(); a && *a; ++a) call.actions.emplace_back(*a);
    GVariantIter hints;
    g_variant_iter_init(&hints, values[6].get());
    const gchar* name = nullptr;
    GVariant* hint = nullptr;
    // `name` is borrowed from the array, while `hint` is a new reference each round, which `owned`
    // releases.
    while (g_variant_iter_next(&hints, "{&sv}", &name, &hint)) {
      const GVariantPtr owned(hint);
      GCharPtr printed(g_variant_print(hint, TRUE));
      call.hints[name] = std::string(printed.view());
    }
    call.expire_timeout = g_variant_get_int32(values[7].get());
    return call;
  }

  // The mock's control interface sits on the same object as the notification interface, which is
  // why both are reached by the server's own name and path.
  GVariantPtr mock(const char* method, GVariant* parameters, const GVariantType* reply_type) {
    return call_sync(kServerName, kServerPath, "org.freedesktop.DBus.Mock", method, parameters,
                     reply_type);
  }

  // `signature` describes the signal's own arguments, so it must match the number and types in
  // `args`. They travel wrapped in variants, and the mock unwraps them again.
  void emit(const char* signal, const char* signature, std::initializer_list<GVariant*> args) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    for (GVariant* arg : args) g_variant_builder_add(&builder, "v", arg);
    // The empty first string makes the mock use its main interface. Passing the builder for "av"
    // also finishes it, so it needs no clearing.
    mock("EmitSignal", g_variant_new("(sssav)", "", signal, signature, &builder),
         G_VARIANT_TYPE_UNIT);
  }

  testing::ChildProcess process_;
  bool ready_ = false;
};

class NotificationsTest : public ::testing::Test {
 protected:
  // Runs after the test body, so a server local to the test is already gone. Draining brings the
  // process-wide count of calls back to zero, so that one test's late callbacks do not run in the
  // next.
  void TearDown() override {
    if (notifications_) notifications_->shutdown();
    drain_calls();
    notifications_.reset();
  }

  void start(std::chrono::milliseconds call_timeout = std::chrono::seconds(10),
             std::string clicks_path = {}) {
    // Calling this again replaces the object: the new one is created before the assignment lets go
    // of the old one. Tests that need the old one to be gone first reset the pointer themselves.
    notifications_ =
        DesktopNotifications::create({.app_id = kAppId,
                                      .on_click =
                                          [this](std::string identifier, std::string token) {
                                            // Both lists grow together, so tokens_[i] belongs to
                                            // clicks_[i].
                                            clicks_.push_back(std::move(identifier));
                                            tokens_.push_back(std::move(token));
                                          },
                                      .call_timeout = call_timeout,
                                      .icon = {},
                                      .clicks_path = std::move(clicks_path)});
  }

  // Runs the main loop until every call's callback has run, cancelled ones included.
  static bool drain_calls() {
    // The count is static, so this works even after the object that made the calls has been
    // destroyed.
    return run_main_loop_until(
        [] { return DesktopNotifications::calls_in_flight_for_testing() == 0; });
  }

  // The count rises once the server has answered a Notify with its number, and falls when a
  // notification closes or the server goes. Waiting for a value that already holds proves nothing;
  // such tests use drain_calls().
  bool wait_tracked(std::size_t count) {
    return run_main_loop_until([&] { return notifications_->tracked_for_testing() == count; });
  }

  // Asks for permission and waits for the answer.
  std::optional<bool> request_permission(const std::shared_ptr<std::atomic<bool>>& flag) {
    // Stays empty if no answer comes in time. An empty optional equals neither true nor false, so
    // a timeout cannot pass for a refusal.
    std::optional<bool> answer;
    notifications_->request_permission(flag, [&](bool granted) { answer = granted; });
    if (!run_main_loop_until([&] { return answer.has_value(); })) return std::nullopt;
    return answer;
  }

  // Asks a narrower question than request_permission(): whether the user switched notifications
  // off. A missing server therefore gives false here, although permission is refused.
  std::optional<bool> denied() {
    std::optional<bool> answer;
    notifications_->denied([&](bool is_denied) { answer = is_denied; });
    if (!run_main_loop_until([&] { return answer.has_value(); })) return std::nullopt;
    return answer;
  }

  std::shared_ptr<DesktopNotifications> notifications_;
  std::vector<std::string> clicks_;
  std::vector<std::string> tokens_;  // the activation token of each click
};

TEST_F(NotificationsTest, PostSendsOneNotifyWithTheExactArgumentsFromAnyThread) {
  MockServer server;
  ASSERT_TRUE(server.ready());
  start();
  // The body is plain text for a server that reads markup: escaped; the title is left as it is,
  // and every text is made valid UTF-8.
  notifications_->post("id-1", "Q&A <today>", "Tom & Jerry <b>booked</b>\nat 5");
  // Joining at once fixes the order of the two posts. It also requires post() to return without
  // the main loop, which is not running while this thread waits.
  std::thread([&] { notifications_->post("id-2", "Bad \xff byte", "caf\xc3\xa9"); }).join();
  ASSERT_TRUE(wait_tracked(2));
  EXPECT_EQ(server.notify_calls(),
            (std::vector<NotifyCall>{
                expected_call("Q&A <today>", "Tom &amp; Jerry &lt;b&gt;booked&lt;/b&gt;\nat 5"),
                expected_call("Bad \xef\xbf\xbd byte", "caf\xc3\xa9")}));
}

TEST_F(NotificationsTest, BodyGoesAsItIsToAServerWithoutMarkup) {
  // This list lacks body-markup, the one difference from the test above that decides whether the
  // body is escaped.
  MockServer server("body actions");
  ASSERT_TRUE(server.ready());
  start();
  notifications_->post("id-1", "Title", "Tom & Jerry <b>");
  ASSERT_TRUE(wait_tracked(1));
  EXPECT_EQ(server.notify_calls(),
            (std::vector<NotifyCall>{expected_call("Title", "Tom & Jerry <b>")}));
}

TEST_F(NotificationsTest, ClicksReachTheHandlerOnceForKnownNotificationsOnly) {
  MockServer server;
  ASSERT_TRUE(server.ready());
  start();
  // The mock numbers notifications 1, 2, 3 in the order they come.
  for (const char* id : {"a", "b", "c"}) notifications_->post(id, "Title", "Body");
  ASSERT_TRUE(wait_tracked(3));

  server.click(1, "default");
  server.click(2, "reply");     // another action of a known notification
  server.click(99, "default");  // not ours
  server.click(0, "default");
  server.close(1);  // closed: forgotten, a later click on it is not ours
  server.click(1, "default");
  server.close(2);
  // Signals come in order: once the last closing is seen, every click before it was handled.
  ASSERT_TRUE(wait_tracked(1));
  EXPECT_EQ(clicks_, std::vector<std::string>{"a"});

  server.click(3, "default");
  ASSERT_TRUE(run_main_loop_until([&] { return clicks_.size() == 2; }));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"a", "c"}));
}

TEST_F(NotificationsTest, RemembersTheNewestNotificationsOnly) {
  MockServer server;
  ASSERT_TRUE(server.ready());
  start();
  // One more than the limit, so exactly one notification has to be dropped.
  const std::size_t posted = DesktopNotifications::kTrackedLimit + 1;
  for (std::size_t i = 0; i < posted; ++i) {
    // Appended rather than "n" + ...: GCC 12 warns wrongly there in optimised builds
    // (-Wrestrict, GCC bug 105329).
    notifications_->post(std::string("n").append(std::to_string(i)), "Title", "Body");
  }
  // The tracked count stops at the limit, so it cannot tell when the last post was answered; the
  // number of calls in flight can.
  ASSERT_TRUE(drain_calls());
  EXPECT_EQ(notifications_->tracked_for_testing(), DesktopNotifications::kTrackedLimit);
  EXPECT_EQ(server.notify_calls().size(), posted);

  server.click(1, "default");  // the oldest, forgotten
  server.click(2, "default");
  // Server numbers start at 1 and names at 0: number 2 is "n1", and number `posted` is "n"
  // followed by posted - 1. Had number 1 still been known, "n0" would come first in the list.
  server.click(static_cast<guint32>(posted), "default");
  ASSERT_TRUE(run_main_loop_until([&] { return clicks_.size() == 2; }));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"n1", "n" + std::to_string(posted - 1)}));
}

TEST_F(NotificationsTest, AClickCarriesTheActivationTokenTheServerSentForIt) {
  MockServer server;
  ASSERT_TRUE(server.ready());
  start();
  for (const char* id : {"a", "b"}) notifications_->post(id, "Title", "Body");
  ASSERT_TRUE(wait_tracked(2));

  server.activation_token(1, "token-for-1");
  server.click(1, "default");
  server.click(2, "default");  // no token came for this one
  server.activation_token(1, "token-for-1-again");
  server.click(2, "default");  // a token for another notification is not this click's
  // A token containing a space is refused, so the click that follows carries none.
  server.activation_token(2, "not usable");
  server.click(2, "default");
  server.activation_token(2, "token-for-2");
  server.click(2, "reply");  // another action uses the token up
  server.click(2, "default");
  ASSERT_TRUE(run_main_loop_until([&] { return clicks_.size() == 5; }));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"a", "b", "b", "b", "b"}));
  // Only the first click directly follows a usable token for its own notification. The "reply"
  // action is not reported, which is why six clicks give five entries.
  EXPECT_EQ(tokens_, (std::vector<std::string>{"token-for-1", "", "", "", ""}));
}

TEST_F(NotificationsTest, ClicksOfAnEarlierRunAreKnownWhileTheSameServerShowsThem) {
  MockServer server;
  ASSERT_TRUE(server.ready());
  const fs::path file = PrivateSession::root() / "data" / "clicks" / "notification-clicks.json";
  // Removing the folder as well means that the code under test has to create it before it can
  // save.
  fs::remove_all(file.parent_path());
  start(std::chrono::seconds(10), file.string());
  for (const char* id : {"a", "b", "c"}) notifications_->post(id, "Title", "Body");
  ASSERT_TRUE(wait_tracked(3));
  server.close(2);
  ASSERT_TRUE(wait_tracked(2));
  // Quit at once: what was not saved yet is saved on the way out.
  notifications_->shutdown();
  ASSERT_TRUE(drain_calls());
  notifications_.reset();
  ASSERT_TRUE(fs::exists(file));

  // The next run knows the clicks of the notifications still shown.
  start(std::chrono::seconds(10), file.string());
  // Checked before the main loop runs, so these two, "a" and "c", can only come from the file.
  EXPECT_EQ(notifications_->tracked_for_testing(), 2u);
  const auto allowed = std::make_shared<std::atomic<bool>>(false);
  // The file's entries count only for the server that issued them. Waiting for this answer makes
  // sure the comparison is done before the clicks are sent.
  EXPECT_EQ(request_permission(allowed), true);  // connected, and the server looked at
  server.click(3, "default");
  server.click(2, "default");  // closed before the restart
  server.click(1, "default");
  ASSERT_TRUE(run_main_loop_until([&] { return clicks_.size() == 2; }));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"c", "a"}));
  notifications_->post("d", "Title", "Body");  // the server numbers it 4
  // "a", "c" and "d": the clicks above did not remove anything, only closing does.
  ASSERT_TRUE(wait_tracked(3));
  notifications_->shutdown();
  ASSERT_TRUE(drain_calls());
  notifications_.reset();

  // Another server's numbers are other notifications: a run that meets another server forgets
  // the file's, and a click with one of their numbers is nobody's.
  server.stop();
  MockServer other;
  ASSERT_TRUE(other.ready());
  clicks_.clear();
  start(std::chrono::seconds(10), file.string());
  EXPECT_EQ(request_permission(allowed), true);
  EXPECT_EQ(notifications_->tracked_for_testing(), 0u);
  // Numbers 1 and 4 are in the file, but this server has not issued any yet. If either click were
  // accepted, "a" or "d" would stand before "e" in the final list.
  other.click(1, "default");
  other.click(4, "default");
  notifications_->post("e", "Title", "Body");
  ASSERT_TRUE(wait_tracked(1));
  other.click(1, "default");
  ASSERT_TRUE(run_main_loop_until([&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_, std::vector<std::string>{"e"});

  // A file that is not valid is not used (and is replaced at the next change).
  notifications_->shutdown();
  ASSERT_TRUE(drain_calls());
  notifications_.reset();
  // This text is well-formed JSON, so the test covers wrong content, not broken syntax.
  ASSERT_TRUE(files::write_file_replacing(file.string(), "{\"server\":1}"));
  start(std::chrono::seconds(10), file.string());
  // Read before the main loop runs, so the zero comes from loading the file and not from meeting a
  // different server.
  EXPECT_EQ(notifications_->tracked_for_testing(), 0u);
}

TEST_F(NotificationsTest, WatchedPermissionFollowsTheServerAndGnomesSwitch) {
  start();
  // Starts as the opposite of the first expected value; otherwise the wait below would succeed
  // without anything having been written.
  const auto allowed = std::make_shared<std::atomic<bool>>(true);
  notifications_->watch_permission(allowed);
  // No server at start: not allowed, for now.
  ASSERT_TRUE(run_main_loop_until([&] { return !allowed->load(); }));

  // A server comes: allowed, without anyone asking.
  auto server = std::make_unique<MockServer>();
  ASSERT_TRUE(server->ready());
  ASSERT_TRUE(run_main_loop_until([&] { return allowed->load(); }));
  notifications_->post("a", "Title", "Body");
  ASSERT_TRUE(wait_tracked(1));

  // It goes: not allowed at once, and its notifications are forgotten.
  server.reset();
  ASSERT_TRUE(run_main_loop_until([&] { return !allowed->load(); }));
  ASSERT_TRUE(wait_tracked(0));
  server = std::make_unique<MockServer>();
  ASSERT_TRUE(server->ready());
  ASSERT_TRUE(run_main_loop_until([&] { return allowed->load(); }));

  if (!gnome_schema_installed()) GTEST_SKIP() << "GNOME's notification schemas not installed";
  // The user switches the application's notifications off in GNOME's settings, then on.
  set_gnome_switch(kAppId, false);
  ASSERT_TRUE(run_main_loop_until([&] { return !allowed->load(); }));
  EXPECT_EQ(request_permission(allowed), false);
  // Also puts the in-memory value back for the tests that follow.
  set_gnome_switch(kAppId, true);
  ASSERT_TRUE(run_main_loop_until([&] { return allowed->load(); }));
  EXPECT_EQ(request_permission(allowed), true);
}

TEST_F(NotificationsTest, ServerThatGoesTakesItsNotificationsAndThePermission) {
  auto server = std::make_unique<MockServer>();
  ASSERT_TRUE(server->ready());
  start();
  notifications_->post("a", "Title", "Body");
  ASSERT_TRUE(wait_tracked(1));
  server.reset();
  ASSERT_TRUE(wait_tracked(0));
  // Set to true, so that the false checked below must have been written by the request.
  const auto allowed = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(request_permission(allowed), false);
  EXPECT_FALSE(allowed->load());

  // A new server: granted again, and its numbering is its own.
  MockServer again;
  ASSERT_TRUE(again.ready());
  EXPECT_EQ(request_permission(allowed), true);
  notifications_->post("b", "Title", "Body");
  ASSERT_TRUE(wait_tracked(1));
  // The earlier server had also given number 1, to "a". Receiving "b" shows that the old entry is
  // gone and was not reused.
  again.click(1, "default");
  ASSERT_TRUE(run_main_loop_until([&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_, std::vector<std::string>{"b"});
}

TEST_F(NotificationsTest, PermissionIsTheServerAndGnomesSwitch) {
  MockServer server;
  ASSERT_TRUE(server.ready());
  start();
  const auto allowed = std::make_shared<std::atomic<bool>>(false);
  // Refreshing has no callback; the changed flag is the only sign that it has finished.
  notifications_->refresh_permission(allowed);
  ASSERT_TRUE(run_main_loop_until([&] { return allowed->load(); }));
  EXPECT_EQ(request_permission(allowed), true);
  EXPECT_TRUE(allowed->load());
  EXPECT_EQ(denied(), false);

  if (!gnome_schema_installed()) GTEST_SKIP() << "GNOME's notification schemas not installed";
  set_gnome_switch(kAppId, false);
  EXPECT_EQ(request_permission(allowed), false);
  EXPECT_FALSE(allowed->load());
  EXPECT_EQ(denied(), true);
  // The flag was already false, so it is raised by hand to make the effect of the refresh visible.
  allowed->store(true);
  notifications_->refresh_permission(allowed);
  ASSERT_TRUE(run_main_loop_until([&] { return !allowed->load(); }));

  set_gnome_switch(kAppId, true);
  EXPECT_EQ(request_permission(allowed), true);
  EXPECT_EQ(denied(), false);
}

TEST_F(NotificationsTest, WithoutAServerNothingIsShownAndPermissionIsDenied) {
  start();
  const auto allowed = std::make_shared<std::atomic<bool>>(true);
  notifications_->refresh_permission(allowed);
  ASSERT_TRUE(run_main_loop_until([&] { return !allowed->load(); }));
  allowed->store(true);
  EXPECT_EQ(request_permission(allowed), false);
  EXPECT_FALSE(allowed->load());
  EXPECT_EQ(denied(), false);  // nothing was switched off

  notifications_->post("a", "Title", "Body");
  // The tracked count is zero from the start, so the test waits for the failed call itself to end.
  ASSERT_TRUE(drain_calls());
  EXPECT_EQ(notifications_->tracked_for_testing(), 0u);
}

// A notification server that takes every call and never answers.
class SilentServer {
 public:
  SilentServer() {
    GErrorPtr error;
    // A connection of its own, separate from the one the tests use for their calls. The
    // message-bus flag makes GDBus register with the bus, without which it could not own a name.
    connection_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        PrivateSession::bus().address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection_) return;
    // The signatures must match what the code under test sends, because GDBus answers a mismatch
    // or an unknown method with an error by itself, and the call would not be held.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method></interface></node>",
        nullptr);
    // The handler takes over each invocation and keeps it without replying, which leaves the
    // caller waiting. It runs from the main loop, so calls pile up in held_ only while the test
    // runs that loop.
    static const GDBusInterfaceVTable vtable = {
        .method_call =
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation,
               gpointer data) { static_cast<SilentServer*>(data)->held_.push_back(invocation); },
        .get_property = nullptr,
        .set_property = nullptr,
        .padding = {},
    };
    // The object is registered before the name is requested, so whoever sees the name also finds
    // the object. `this` is handed to GDBus, which is one reason the class must not be copied.
    object_id_ = g_dbus_connection_register_object(
        connection_.get(), kServerPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description.
    g_dbus_node_info_unref(node);
    owner_id_ =
        g_bus_own_name_on_connection(connection_.get(), kServerName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);
  }
  ~SilentServer() {
    // Every call is answered in the end, so that nothing is left behind.
    for (GDBusMethodInvocation* invocation : held_) {
      // Replying also releases the invocation, so held_ must not be used afterwards.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Error.Gone", "gone");
    }
    if (owner_id_) g_bus_unown_name(owner_id_);
    if (object_id_) g_dbus_connection_unregister_object(connection_.get(), object_id_);
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    // As with MockServer, the name has to be gone before another server claims it; the last drain
    // then runs callbacks that are still queued.
    EXPECT_TRUE(PrivateSession::bus().wait_for_name(kServerName, false));
    testing::drain_main_loop();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  bool ready() const { return connection_ && PrivateSession::bus().wait_for_name(kServerName); }
  std::size_t held() const { return held_.size(); }

 private:
  GObjectPtr<GDBusConnection> connection_;
  guint object_id_ = 0;
  guint owner_id_ = 0;
  // Owned until the destructor answers them. A caller's timeout does not remove an entry.
  std::vector<GDBusMethodInvocation*> held_;
};

TEST_F(NotificationsTest, AServerThatNeverAnswersCountsAsNoneOnceTheWaitIsOver) {
  SilentServer server;
  ASSERT_TRUE(server.ready());
  // Short, because each unanswered call in this test lasts the full time.
  start(std::chrono::milliseconds(300));
  const auto allowed = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(request_permission(allowed), false);
  EXPECT_FALSE(allowed->load());
  // The calls did reach it: the start-up question and the permission's.
  EXPECT_EQ(server.held(), 2u);

  notifications_->post("a", "Title", "Body");
  // The Notify call is held too and ends by timeout. Without a number from the server there is
  // nothing to track.
  ASSERT_TRUE(drain_calls());
  EXPECT_EQ(notifications_->tracked_for_testing(), 0u);
}

TEST_F(NotificationsTest, ShutdownWithCallsInFlightDropsTheirAnswers) {
  MockServer server;
  ASSERT_TRUE(server.ready());
  start();
  const auto allowed = std::make_shared<std::atomic<bool>>(false);
  bool replied = false;
  notifications_->post("a", "Title", "Body");
  notifications_->refresh_permission(allowed);
  notifications_->request_permission(allowed, [&](bool) { replied = true; });
  // The main loop has not run since start(), so no answer can have been handled yet. The flag
  // staying false below, although a server is there, shows that the answers were dropped.
  notifications_->shutdown();
  notifications_->shutdown();  // idempotent
  // Later requests are ignored.
  notifications_->post("b", "Title", "Body");
  notifications_->request_permission(allowed, [&](bool) { replied = true; });
  notifications_->denied([&](bool) { replied = true; });
  ASSERT_TRUE(drain_calls());
  EXPECT_FALSE(replied);
  EXPECT_FALSE(allowed->load());
  EXPECT_EQ(notifications_->tracked_for_testing(), 0u);

  // Once calls are out on the bus, going away is just as clean: their callbacks find nothing.
  start();
  notifications_->post("c", "Title", "Body");
  // Waiting here makes sure the connection is up, unlike in the first half, where shutdown came
  // before the loop had run at all.
  ASSERT_TRUE(wait_tracked(1));
  notifications_->post("d", "Title", "Body");
  notifications_->request_permission(allowed, [&](bool) { replied = true; });
  std::thread([&] { notifications_->post("e", "Title", "Body"); }).join();
  // No shutdown() beforehand: destroying the object has to be enough, even with a post from
  // another thread just made.
  notifications_.reset();
  ASSERT_TRUE(drain_calls());
  // Number 1 was "c", which was known until the object went. Running the loop afterwards gives a
  // leftover signal handler the chance to show itself.
  server.click(1, "default");
  testing::drain_main_loop();
  EXPECT_FALSE(replied);
  EXPECT_TRUE(clicks_.empty());
}

TEST_F(NotificationsTest, OpenSettingsStartsTheDesktopsProgramWithoutWaiting) {
  const fs::path bin = PrivateSession::root() / "bin";
  const fs::path log = PrivateSession::root() / "settings.log";
  fs::create_directories(bin);
  const fs::path program = bin / "gnome-control-center";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log.string() << ".tmp'\n"
                         << "mv '" << log.string() << ".tmp' '" << log.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  // Copied into strings because setenv() may invalidate what getenv() returned. Below,
  // `old_desktop` is only compared with null.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* old_desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string saved_desktop = old_desktop ? old_desktop : "";
  // The folder goes in front so that the script is found before a real gnome-control-center; the
  // old entries stay because the script needs mv.
  ASSERT_EQ(setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1), 0);
  ASSERT_EQ(setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1), 0);

  start();
  notifications_->open_settings();
  // Kept in a variable and asserted only after the environment is restored, since a failing ASSERT
  // would return and leave the changes to later tests.
  const bool started = run_main_loop_until([&] { return fs::exists(log); });

  setenv("PATH", old_path.c_str(), 1);
  // A variable that was unset is removed again, not set to an empty string.
  if (old_desktop) {
    setenv("XDG_CURRENT_DESKTOP", saved_desktop.c_str(), 1);
  } else {
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  ASSERT_TRUE(started);
  // One line means that exactly one argument was passed.
  EXPECT_EQ(files::read_small_file(log), "notifications\n");
}

}  // namespace
}  // namespace kestrin::platform
