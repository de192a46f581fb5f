// The menu on a real GtkApplication with a fake host. Needs a display: without DISPLAY a
// private Xvfb is started; when none can be had, every test is skipped.
#include "app/menu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kestrin/build_config.h"
#include "platform/autostart.h"
#include "platform/gobject_ptr.h"
#include "platform/gui_test_support.h"
#include "platform/testing/private_session.h"
#include "policy/test_hosts.h"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;
using platform::GObjectPtr;

constexpr const char* kAppId = "test.kestrin.Kestrin";

// GLib reads the XDG folders once, at first use: private ones before any test runs, so that
// "Open at Login" and WebKit never touch the real user's files. No session bus either: GTK 3
// registers only one application per process on a bus, and each test makes its own.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = platform::testing::TempXdgHome::create("menu");
    ASSERT_TRUE(home_) << "no temporary folder";
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1), 0);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::optional<platform::testing::TempXdgHome> home_;
};

[[maybe_unused]] const auto* const kPrivateHome =
    ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Records what the menu asked of the application, one line per call.
class FakeHost : public MenuHost {
 public:
  runtime::Locked<double>& zoom() override { return zoom_; }
  const policy::Hosts& hosts() const override { return policy::test_hosts(); }
  std::string_view app_id() const override { return kAppId; }
  GtkWindow* main_window() override { return window; }
  WebKitWebView* main_web_view() override { return view; }
  void focus(std::optional<url::Url> target) override {
    calls.push_back("focus " + (target ? target->href() : std::string("-")));
  }
  bool open_external(std::string_view uri) override {
    calls.push_back("open " + std::string(uri));
    return true;
  }
  void print() override { calls.push_back("print"); }
  void check_updates(bool user_requested) override {
    calls.push_back(user_requested ? "update by user" : "update automatic");
  }
  void start_notification_task() override { calls.push_back("notifications"); }
  void quit() override { calls.push_back("quit"); }
  void find(FindCommand command) override {
    switch (command) {
      case FindCommand::kFind:
        calls.push_back("find");
        return;
      case FindCommand::kNext:
        calls.push_back("find next");
        return;
      case FindCommand::kPrevious:
        calls.push_back("find previous");
        return;
    }
  }
  void show_integration_report() override { calls.push_back("integration report"); }
  bool spell_checking() const override { return spelling; }
  void set_spell_checking(bool on) override {
    calls.push_back(on ? "spelling on" : "spelling off");
    // A host that cannot switch keeps what is in force; the mark must show that.
    if (!spelling_stuck) spelling = on;
  }

  double zoom_factor() {
    return zoom_.with([](double z) { return z; });
  }

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<std::string> calls;
  bool spelling = true;
  bool spelling_stuck = false;

 private:
  runtime::Locked<double> zoom_{1.0};
};

struct VariantUnref {
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string string_attribute(GMenuModel* menu, gint item, const char* name) {
  const VariantPtr value(
      g_menu_model_get_item_attribute_value(menu, item, name, G_VARIANT_TYPE_STRING));
  return value ? g_variant_get_string(value.get(), nullptr) : "(none)";
}

// A submenu as lines "label = action", with "---" where one section ends and the next begins.
std::vector<std::string> submenu_lines(GMenuModel* submenu) {
  std::vector<std::string> lines;
  for (gint i = 0; i < g_menu_model_get_n_items(submenu); ++i) {
    const auto section =
        GObjectPtr<GMenuModel>::adopt(g_menu_model_get_item_link(submenu, i, G_MENU_LINK_SECTION));
    if (!section) {
      lines.push_back(string_attribute(submenu, i, G_MENU_ATTRIBUTE_LABEL) + " = " +
                      string_attribute(submenu, i, G_MENU_ATTRIBUTE_ACTION));
      continue;
    }
    if (i > 0) {
      lines.push_back("---");
    }
    const std::vector<std::string> inner = submenu_lines(section.get());
    lines.insert(lines.end(), inner.begin(), inner.end());
  }
  return lines;
}

// A toplevel window (GTK owns toplevels; this destroys it at the end of the test).
class TestWindow {
 public:
  TestWindow() : widget_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {}
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() { gtk_widget_destroy(widget_); }

  GtkWindow* get() const { return GTK_WINDOW(widget_); }

 private:
  GtkWidget* widget_;
};

// Runs the main loop until `done` holds; false when it did not within a generous limit (a
// guard against hanging, not a measure of speed).
bool run_until(const std::function<bool()>& done) {
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      60,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return gboolean{G_SOURCE_REMOVE};
      },
      &expired);
  while (!done() && !expired) {
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!expired) {
    g_source_remove(timer);
  }
  return done();
}

// Runs what is already pending in the main loop.
void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class MenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = platform::testing::ensure_display(); }

  void SetUp() override {
    if (!display_) {
      GTEST_SKIP() << "no display available";
    }
    fs::remove_all(fs::path(platform::autostart_entry_path(kAppId)).parent_path());
  }

  void TearDown() override {
    fs::remove_all(fs::path(platform::autostart_entry_path(kAppId)).parent_path());
  }

  // A registered application (its own id each time) with the menu installed.
  GObjectPtr<GtkApplication> installed_app() {
    static int serial = 0;
    const std::string id = "test.kestrin.MenuTest" + std::to_string(++serial);
    auto app = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
    platform::GErrorPtr error;
    EXPECT_TRUE(g_application_register(G_APPLICATION(app.get()), nullptr, error.out()))
        << error.message();
    const auto installed = install_menu(app.get(), host_);
    EXPECT_TRUE(installed.has_value()) << (installed ? "" : installed.error());
    return app;
  }

  static void activate(GtkApplication* app, const char* action) {
    g_action_group_activate_action(G_ACTION_GROUP(app), action, nullptr);
  }

  static bool spelling_mark(GtkApplication* app) {
    const VariantPtr state(g_action_group_get_action_state(G_ACTION_GROUP(app), "spell-checking"));
    return state && g_variant_get_boolean(state.get()) != FALSE;
  }

  static bool autostart_mark(GtkApplication* app) {
    const VariantPtr state(g_action_group_get_action_state(G_ACTION_GROUP(app), "autostart"));
    return state && g_variant_get_boolean(state.get()) != FALSE;
  }

  static void write_entry(std::string_view text) {
    const fs::path entry = platform::autostart_entry_path(kAppId);
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << text;
  }

  FakeHost host_;

 private:
  static inline bool display_ = false;
};

TEST_F(MenuTest, MenuBarHasEverySubmenuAndItemInOrder) {
  const auto app = installed_app();
  GMenuModel* bar = gtk_application_get_menubar(app.get());
  ASSERT_NE(bar, nullptr);

  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"Kestrin",
       {"About Kestrin = app.about", "Settings\u2026 = app.settings",
        "Enable Notifications\u2026 = app.notifications", "Open at Login = app.autostart",
        "Check for Updates\u2026 = app.update", "---", "Hide Kestrin = app.hide",
        "Quit Kestrin = app.quit"}},
      {"File", {"Print\u2026 = app.print", "Close Window = app.close-window"}},
      {"Edit",
       {"Undo = app.undo", "Redo = app.redo", "---", "Cut = app.cut", "Copy = app.copy",
        "Paste = app.paste", "Select All = app.select-all", "---", "Find\u2026 = app.find",
        "Find Next = app.find-next", "Find Previous = app.find-previous", "---",
        "Check Spelling While Typing = app.spell-checking"}},
      {"View",
       {"Back = app.back", "Forward = app.forward", "---", "Reload = app.reload",
        "Zoom In = app.zoom-in", "Zoom Out = app.zoom-out", "Actual Size = app.zoom-reset",
        "Toggle Full Screen = app.fullscreen"}},
      {"Window", {"Minimize = app.minimize", "Maximize = app.maximize", "Show Kestrin = app.show"}},
      {"Help", {"Kestrin Help = app.docs", "Desktop Integration\u2026 = app.integration-report"}},
  };
  ASSERT_EQ(g_menu_model_get_n_items(bar), static_cast<gint>(expected.size()));
  for (gint i = 0; i < g_menu_model_get_n_items(bar); ++i) {
    const auto& [label, lines] = expected[static_cast<std::size_t>(i)];
    SCOPED_TRACE(label);
    EXPECT_EQ(string_attribute(bar, i, G_MENU_ATTRIBUTE_LABEL), label);
    const auto submenu =
        GObjectPtr<GMenuModel>::adopt(g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU));
    ASSERT_TRUE(submenu);
    const std::vector<std::string> actual = submenu_lines(submenu.get());
    EXPECT_EQ(actual, lines);
    // Every item names an action of the application ("app.x" -> "x").
    for (const std::string& line : actual) {
      if (line == "---") continue;
      const std::string action = line.substr(line.find(" = app.") + 7);
      EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(app.get()), action.c_str())) << action;
    }
  }
  // "Open at Login" and "Check Spelling While Typing" are check items: a boolean state and no
  // parameter.
  for (const char* action : {"autostart", "spell-checking"}) {
    SCOPED_TRACE(action);
    const GVariantType* state_type =
        g_action_group_get_action_state_type(G_ACTION_GROUP(app.get()), action);
    ASSERT_NE(state_type, nullptr);
    EXPECT_TRUE(g_variant_type_equal(state_type, G_VARIANT_TYPE_BOOLEAN));
    EXPECT_EQ(g_action_group_get_action_parameter_type(G_ACTION_GROUP(app.get()), action), nullptr);
  }
}

TEST_F(MenuTest, ShortcutsBelongToTheirActionsAndNoOthers) {
  const auto app = installed_app();
  const std::map<std::string, std::vector<std::string>> expected = {
      {"app.settings", {"<Primary>comma"}},
      {"app.quit", {"<Primary>q"}},
      {"app.print", {"<Primary>p"}},
      {"app.close-window", {"<Primary>w"}},
      {"app.undo", {"<Primary>z"}},
      {"app.redo", {"<Primary><Shift>z"}},
      {"app.cut", {"<Primary>x"}},
      {"app.copy", {"<Primary>c"}},
      {"app.paste", {"<Primary>v"}},
      {"app.select-all", {"<Primary>a"}},
      {"app.find", {"<Primary>f"}},
      {"app.find-next", {"<Primary>g"}},
      {"app.find-previous", {"<Primary><Shift>g"}},
      {"app.back", {"<Primary>bracketleft"}},
      {"app.forward", {"<Primary>bracketright"}},
      {"app.reload", {"<Primary>r"}},
      {"app.zoom-in", {"<Primary>equal", "<Primary>plus", "<Primary>KP_Add"}},
      {"app.zoom-out", {"<Primary>minus", "<Primary>KP_Subtract"}},
      {"app.zoom-reset", {"<Primary>0", "<Primary>KP_0"}},
      {"app.fullscreen", {"F11"}},
      {"app.minimize", {"<Primary>m"}},
  };
  std::map<std::string, std::vector<std::string>> actual;
  const platform::GStrvPtr actions(gtk_application_list_action_descriptions(app.get()));
  for (gchar** action = actions.get(); *action != nullptr; ++action) {
    const platform::GStrvPtr accels(gtk_application_get_accels_for_action(app.get(), *action));
    for (gchar** accel = accels.get(); *accel != nullptr; ++accel) {
      actual[*action].push_back(*accel);
    }
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(MenuTest, OwnItemsCallTheHost) {
  const auto app = installed_app();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"settings", "focus https://app.kestrin.test/app/settings"},
      {"show", "focus -"},
      {"docs", "open https://kestrin.test/docs/"},
      {"notifications", "notifications"},
      {"update", "update by user"},
      {"print", "print"},
      {"find", "find"},
      {"find-next", "find next"},
      {"find-previous", "find previous"},
      {"integration-report", "integration report"},
  };
  for (const auto& [action, call] : cases) {
    SCOPED_TRACE(action);
    host_.calls.clear();
    activate(app.get(), action);
    EXPECT_EQ(host_.calls, std::vector<std::string>{call});
  }
  // Items that need the main web view do nothing while there is no window.
  host_.calls.clear();
  for (const char* action : {"back", "forward", "reload", "undo", "copy", "paste", "select-all",
                             "hide", "close-window", "fullscreen", "minimize", "maximize"}) {
    activate(app.get(), action);
  }
  EXPECT_TRUE(host_.calls.empty());
  // The macOS-only items are not there.
  for (const char* action : {"hide-others", "show-all"}) {
    EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(app.get()), action)) << action;
  }
}

TEST_F(MenuTest, ZoomStepsStayWithinBoundsWithoutAWindow) {
  const auto app = installed_app();
  for (int i = 0; i < 10; ++i) activate(app.get(), "zoom-in");
  EXPECT_EQ(host_.zoom_factor(), 2.0);
  activate(app.get(), "zoom-in");
  EXPECT_EQ(host_.zoom_factor(), 2.0);

  activate(app.get(), "zoom-reset");
  EXPECT_EQ(host_.zoom_factor(), 1.0);
  for (int i = 0; i < 5; ++i) activate(app.get(), "zoom-out");
  EXPECT_GT(host_.zoom_factor(), 0.5);  // added up step by step: just above 0.5
  EXPECT_LT(host_.zoom_factor(), 0.5001);
  activate(app.get(), "zoom-out");
  EXPECT_EQ(host_.zoom_factor(), 0.5);
  activate(app.get(), "zoom-out");
  EXPECT_EQ(host_.zoom_factor(), 0.5);
}

TEST_F(MenuTest, OpenAtLoginShowsAndTogglesTheAutostartEntry) {
  {
    write_entry("[Desktop Entry]\nType=Application\nName=Kestrin\nExec=/bin/true\n");
    const auto app = installed_app();
    EXPECT_TRUE(autostart_mark(app.get()));  // the mark starts from the entry on disk

    activate(app.get(), "autostart");  // on -> off
    EXPECT_FALSE(platform::autostart_is_on(kAppId));
    EXPECT_FALSE(autostart_mark(app.get()));

    activate(app.get(), "autostart");  // off -> on
    EXPECT_TRUE(platform::autostart_is_on(kAppId));
    EXPECT_TRUE(autostart_mark(app.get()));

    // Asked for a given state (as a remote caller would): the entry follows, then the mark.
    g_action_group_change_action_state(G_ACTION_GROUP(app.get()), "autostart",
                                       g_variant_new_boolean(FALSE));
    EXPECT_FALSE(platform::autostart_is_on(kAppId));
    EXPECT_FALSE(autostart_mark(app.get()));
  }
  {
    // A hidden entry reads as off; the toggle switches it on.
    write_entry("[Desktop Entry]\nType=Application\nName=Kestrin\nExec=/bin/true\nHidden=true\n");
    const auto app = installed_app();
    EXPECT_FALSE(autostart_mark(app.get()));
    activate(app.get(), "autostart");
    EXPECT_TRUE(platform::autostart_is_on(kAppId));
    EXPECT_TRUE(autostart_mark(app.get()));
  }
  {
    // The state cannot be read (a folder where the entry goes): off, and the toggle tries to
    // switch it on, fails, and the mark shows what is really in force.
    fs::remove_all(fs::path(platform::autostart_entry_path(kAppId)).parent_path());
    fs::create_directories(platform::autostart_entry_path(kAppId));
    const auto app = installed_app();
    EXPECT_FALSE(autostart_mark(app.get()));
    activate(app.get(), "autostart");
    EXPECT_FALSE(autostart_mark(app.get()));
  }
}

TEST_F(MenuTest, CheckSpellingFollowsTheHost) {
  {
    host_.spelling = true;
    const auto app = installed_app();
    EXPECT_TRUE(spelling_mark(app.get()));  // the mark starts from the host's choice

    activate(app.get(), "spell-checking");  // on -> off
    EXPECT_FALSE(host_.spelling);
    EXPECT_FALSE(spelling_mark(app.get()));
    activate(app.get(), "spell-checking");  // off -> on
    EXPECT_TRUE(host_.spelling);
    EXPECT_TRUE(spelling_mark(app.get()));

    // Asked for a given state (as a remote caller would): the host follows, then the mark.
    g_action_group_change_action_state(G_ACTION_GROUP(app.get()), "spell-checking",
                                       g_variant_new_boolean(FALSE));
    EXPECT_FALSE(host_.spelling);
    EXPECT_FALSE(spelling_mark(app.get()));
    EXPECT_EQ(host_.calls,
              (std::vector<std::string>{"spelling off", "spelling on", "spelling off"}));
  }
  {
    // Off from the start; a host that cannot switch keeps the mark on what is in force.
    host_.spelling = false;
    host_.spelling_stuck = true;
    const auto app = installed_app();
    EXPECT_FALSE(spelling_mark(app.get()));
    activate(app.get(), "spell-checking");
    EXPECT_FALSE(spelling_mark(app.get()));
  }
}

// The find bar's field has the focus: the Edit menu's commands (and their shortcuts, which GTK
// takes before the field) act on the field, never on the page.
TEST_F(MenuTest, EditingCommandsActOnTheFocusedField) {
  const auto app = installed_app();
  TestWindow window;
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window.get()), entry);
  gtk_widget_show_all(GTK_WIDGET(window.get()));
  gtk_widget_grab_focus(entry);
  host_.window = window.get();
  ASSERT_EQ(gtk_window_get_focus(window.get()), entry);

  gtk_entry_set_text(GTK_ENTRY(entry), "find me");
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, 0);
  activate(app.get(), "select-all");
  gint start = -1;
  gint end = -1;
  ASSERT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 7);

  activate(app.get(), "cut");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "");
  activate(app.get(), "paste");
  EXPECT_TRUE(run_until(
      [&] { return std::string_view(gtk_entry_get_text(GTK_ENTRY(entry))) == "find me"; }));
  // Undo and Redo: nothing (a GTK 3 field keeps no history).
  activate(app.get(), "undo");
  activate(app.get(), "redo");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "find me");
}

TEST_F(MenuTest, InstallingTwiceEarlyOrWithoutAnApplicationFails) {
  const auto app = installed_app();
  const auto again = install_menu(app.get(), host_);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "the menu is already installed");

  const auto none = install_menu(nullptr, host_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no application to install the menu on");

  // Before registration (startup) the application cannot take a menu bar yet.
  const auto early = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new("test.kestrin.MenuTestEarly", G_APPLICATION_NON_UNIQUE));
  const auto not_registered = install_menu(early.get(), host_);
  ASSERT_FALSE(not_registered.has_value());
  EXPECT_EQ(not_registered.error(), "the application is not registered yet");
  EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(early.get()), "settings"));
}

TEST_F(MenuTest, WindowItemsActOnTheMainWindow) {
  const auto app = installed_app();
  TestWindow window;
  host_.window = window.get();
  // The main window answers a close request by hiding itself.
  g_signal_connect(window.get(), "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

  gtk_widget_show(GTK_WIDGET(window.get()));
  activate(app.get(), "hide");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window.get())));

  gtk_widget_show(GTK_WIDGET(window.get()));
  activate(app.get(), "close-window");
  EXPECT_TRUE(run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window.get())); }));

  // About opens one dialog, without waiting for it, and a second activation reuses it.
  const auto about_dialogs = [] {
    int count = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      if (GTK_IS_ABOUT_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        EXPECT_STREQ(gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(l->data)), "Kestrin");
        EXPECT_STREQ(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(l->data)),
                     std::string(build_config::kVersion).c_str());
        ++count;
      }
    }
    g_list_free(toplevels);
    return count;
  };
  activate(app.get(), "about");
  activate(app.get(), "about");
  EXPECT_EQ(about_dialogs(), 1);
}

// Serves a tiny page for every address of the scheme "menu-test".
void serve_test_page(WebKitURISchemeRequest* request, gpointer /*unused*/) {
  static constexpr char kPage[] = "<!doctype html><title>page</title><p>page</p>";
  const auto stream = GObjectPtr<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr));
  webkit_uri_scheme_request_finish(request, stream.get(), sizeof kPage - 1, "text/html");
}

// Needs WebKit's web process; the zoom reaches the web view even while its window is hidden.
TEST_F(MenuTest, ZoomAndHistoryReachTheMainWebView) {
  const auto app = installed_app();
  const auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(context.get(), "menu-test", serve_test_page, nullptr,
                                         nullptr);
  const auto view = GObjectPtr<WebKitWebView>::retain(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr)));
  TestWindow window;  // never shown
  gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view.get()));
  host_.window = window.get();
  host_.view = view.get();

  activate(app.get(), "zoom-in");
  activate(app.get(), "zoom-in");
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view.get()), 1.2);
  EXPECT_EQ(webkit_web_view_get_zoom_level(view.get()), host_.zoom_factor());
  activate(app.get(), "zoom-reset");
  EXPECT_EQ(webkit_web_view_get_zoom_level(view.get()), 1.0);

  const auto at = [&](std::string_view uri) {
    return run_until([&] {
      const char* now = webkit_web_view_get_uri(view.get());
      return now != nullptr && now == uri && !webkit_web_view_is_loading(view.get());
    });
  };
  const char* const one = "menu-test://pages/one";
  const char* const two = "menu-test://pages/two";
  webkit_web_view_load_uri(view.get(), one);
  ASSERT_TRUE(at(one));
  // Back with no earlier page does nothing.
  activate(app.get(), "back");
  drain_main_loop();
  EXPECT_TRUE(at(one));
  EXPECT_EQ(webkit_back_forward_list_get_length(webkit_web_view_get_back_forward_list(view.get())),
            1U);

  webkit_web_view_load_uri(view.get(), two);
  ASSERT_TRUE(at(two));
  activate(app.get(), "back");
  EXPECT_TRUE(at(one));
  activate(app.get(), "forward");
  EXPECT_TRUE(at(two));
  // The page zoom is the web view's own and lasts across loads.
  int finished = 0;
  using LoadChangedFn = void (*)(WebKitWebView*, WebKitLoadEvent, gpointer);
  const LoadChangedFn count_finished = [](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
    if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(count);
  };
  const platform::ScopedSignal load_changed(view.get(), "load-changed",
                                            reinterpret_cast<GCallback>(count_finished), &finished);
  activate(app.get(), "zoom-out");
  activate(app.get(), "reload");
  EXPECT_TRUE(run_until([&] { return finished == 1; }));
  EXPECT_STREQ(webkit_web_view_get_uri(view.get()), two);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view.get()), 0.9);
}

}  // namespace
}  // namespace kestrin::app
