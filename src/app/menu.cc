#include "app/menu.h"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/build_config.h"
#include "platform/autostart.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "policy/shell_rules.h"
#include "policy/url_rules.h"

namespace kestrin::app {
namespace {

constexpr const char* kContextKey = "kestrin-menu";

using platform::GObjectPtr;

// What the actions share: the host, and the About dialog while it is open. Owned by the
// application (object data), so it lives exactly as long as the actions that point at it.
struct MenuContext {
  MenuContext(GtkApplication* application, MenuHost& menu_host)
      : app(application), host(menu_host) {}
  MenuContext(const MenuContext&) = delete;
  MenuContext& operator=(const MenuContext&) = delete;
  ~MenuContext() {
    if (about != nullptr) {
      GtkWidget* dialog = about;
      g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&about));
      gtk_widget_destroy(dialog);
    }
  }

  GtkApplication* app;  // not owned: the application owns this context
  MenuHost& host;
  GtkWidget* about = nullptr;  // weak: cleared by GObject when the dialog is destroyed
};

// Every action starts here: actions run on the main thread only.
MenuContext& context_of(gpointer data) {
  platform::assert_main_thread();
  return *static_cast<MenuContext*>(data);
}

// ---- The shell's own items: one handler, keyed by the item's identifier. ----

void change_zoom(MenuHost& host, policy::ZoomStep step) {
  // The lock is held until the web view has the new factor, so two steps never interleave.
  auto zoom = host.zoom().lock();
  *zoom = policy::next_zoom(*zoom, step);
  if (WebKitWebView* view = host.main_web_view()) {
    webkit_web_view_set_zoom_level(view, *zoom);
  }
}

// Sets the check mark of "Open at Login" from what the autostart entry says now.
void refresh_autostart_mark(MenuContext& ctx) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(ctx.app), "autostart");
  if (action == nullptr || !G_IS_SIMPLE_ACTION(action)) {
    return;
  }
  const gboolean on = platform::autostart_is_on(ctx.host.app_id()) ? TRUE : FALSE;
  g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(on));
}

void toggle_autostart(MenuContext& ctx) {
  // On -> off; off or unreadable -> on. The outcome is read back rather than assumed.
  const std::string_view app_id = ctx.host.app_id();
  static_cast<void>(platform::set_autostart(app_id, !platform::autostart_is_on(app_id)));
  refresh_autostart_mark(ctx);
}

// Back and Forward go through the web view's own history rather than a page script: the page
// cannot replace them, and with no earlier (or later) page nothing happens.
void go_back(WebKitWebView* view) {
  if (webkit_web_view_can_go_back(view)) {
    webkit_web_view_go_back(view);
  }
}
void go_forward(WebKitWebView* view) {
  if (webkit_web_view_can_go_forward(view)) {
    webkit_web_view_go_forward(view);
  }
}

// Runs `run` with the main web view; nothing when the main window does not exist.
template <class F>
void with_view(MenuHost& host, F&& run) {
  if (WebKitWebView* view = host.main_web_view()) {
    std::forward<F>(run)(view);
  }
}

struct OwnItem {
  const char* id;
  void (*run)(MenuContext&);
};

// Check Spelling While Typing: switched, then the mark shows what is in force.
void refresh_spell_checking_mark(MenuContext& ctx) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(ctx.app), "spell-checking");
  if (action == nullptr || !G_IS_SIMPLE_ACTION(action)) return;
  g_simple_action_set_state(G_SIMPLE_ACTION(action),
                            g_variant_new_boolean(ctx.host.spell_checking() ? TRUE : FALSE));
}

void toggle_spell_checking(MenuContext& ctx) {
  ctx.host.set_spell_checking(!ctx.host.spell_checking());
  refresh_spell_checking_mark(ctx);
}

constexpr std::array<OwnItem, 18> kOwnItems{{
    {"settings",
     [](MenuContext& ctx) {
       if (auto target = policy::app_target("/app/settings", ctx.host.hosts())) {
         ctx.host.focus(std::move(target));
       }
     }},
    {"notifications", [](MenuContext& ctx) { ctx.host.start_notification_task(); }},
    {"autostart", toggle_autostart},
    {"update", [](MenuContext& ctx) { ctx.host.check_updates(true); }},
    {"print", [](MenuContext& ctx) { ctx.host.print(); }},
    {"back", [](MenuContext& ctx) { with_view(ctx.host, go_back); }},
    {"forward", [](MenuContext& ctx) { with_view(ctx.host, go_forward); }},
    {"reload", [](MenuContext& ctx) { with_view(ctx.host, webkit_web_view_reload); }},
    {"zoom-in", [](MenuContext& ctx) { change_zoom(ctx.host, policy::ZoomStep::kIn); }},
    {"zoom-out", [](MenuContext& ctx) { change_zoom(ctx.host, policy::ZoomStep::kOut); }},
    {"zoom-reset", [](MenuContext& ctx) { change_zoom(ctx.host, policy::ZoomStep::kReset); }},
    {"show", [](MenuContext& ctx) { ctx.host.focus(std::nullopt); }},
    {"docs",
     [](MenuContext& ctx) {
       static_cast<void>(ctx.host.open_external("https://" + ctx.host.hosts().root + "/docs/"));
     }},
    {"find", [](MenuContext& ctx) { ctx.host.find(FindCommand::kFind); }},
    {"find-next", [](MenuContext& ctx) { ctx.host.find(FindCommand::kNext); }},
    {"find-previous", [](MenuContext& ctx) { ctx.host.find(FindCommand::kPrevious); }},
    {"spell-checking", toggle_spell_checking},
    {"integration-report", [](MenuContext& ctx) { ctx.host.show_integration_report(); }},
}};

// The menu-event handler: runs the item named `id`; identifiers it does not know are ignored.
void run_own_item(MenuContext& ctx, std::string_view id) {
  for (const OwnItem& item : kOwnItems) {
    if (id == item.id) {
      item.run(ctx);
      return;
    }
  }
}

void on_own_item(GSimpleAction* action, GVariant* /*parameter*/, gpointer data) {
  run_own_item(context_of(data), g_action_get_name(G_ACTION(action)));
}

// Asked to set the check mark to a given value (for example over D-Bus): switch to that value,
// then show what the entry really says.
void on_autostart_change_state(GSimpleAction* /*action*/, GVariant* value, gpointer data) {
  MenuContext& ctx = context_of(data);
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    static_cast<void>(
        platform::set_autostart(ctx.host.app_id(), g_variant_get_boolean(value) != FALSE));
  }
  refresh_autostart_mark(ctx);
}

void on_spell_checking_change_state(GSimpleAction* /*action*/, GVariant* value, gpointer data) {
  MenuContext& ctx = context_of(data);
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    ctx.host.set_spell_checking(g_variant_get_boolean(value) != FALSE);
  }
  refresh_spell_checking_mark(ctx);
}

// ---- The standard items, acting on the main window and its web view. ----

void on_about(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
  MenuContext& ctx = context_of(data);
  if (ctx.about != nullptr) {
    gtk_window_present(GTK_WINDOW(ctx.about));
    return;
  }
  // A toplevel belongs to GTK's list of toplevels; it goes away when destroyed on its answer.
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), "Kestrin");
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), build_config::kVersion.data());
  if (GtkWindow* window = ctx.host.main_window()) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), window);
  }
  ctx.about = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&ctx.about));
  using ResponseFn = void (*)(GtkDialog*, gint, gpointer);
  const ResponseFn close = [](GtkDialog* self, gint /*response*/, gpointer /*unused*/) {
    gtk_widget_destroy(GTK_WIDGET(self));
  };
  g_signal_connect(dialog, "response", reinterpret_cast<GCallback>(close), nullptr);
  gtk_widget_show(dialog);  // not modal, no nested loop: the menu returns at once
}

void on_hide(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
  if (GtkWindow* window = context_of(data).host.main_window()) {
    gtk_widget_hide(GTK_WIDGET(window));
  }
}

void on_quit(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
  context_of(data).host.quit();
}

// The same as the window's close button: a close request, which the main window answers by
// hiding itself.
void on_close_window(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
  if (GtkWindow* window = context_of(data).host.main_window()) {
    gtk_window_close(window);
  }
}

struct EditingItem {
  const char* id;
  const char* command;
};
constexpr std::array<EditingItem, 6> kEditingItems{{
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
}};

// A text field of the window's own (the find bar's) has the keyboard focus: the editing
// commands act on it, and the page never sees them. GTK 3's fields keep no history, so Undo and
// Redo do nothing there. False when the focus is elsewhere (the page).
bool edit_focused_field(MenuHost& host, std::string_view id) {
  GtkWindow* window = host.main_window();
  GtkWidget* focus = window != nullptr ? gtk_window_get_focus(window) : nullptr;
  if (focus == nullptr || !GTK_IS_EDITABLE(focus)) {
    return false;
  }
  GtkEditable* field = GTK_EDITABLE(focus);
  if (id == "cut") {
    gtk_editable_cut_clipboard(field);
  } else if (id == "copy") {
    gtk_editable_copy_clipboard(field);
  } else if (id == "paste") {
    gtk_editable_paste_clipboard(field);
  } else if (id == "select-all") {
    gtk_editable_select_region(field, 0, -1);
  }
  return true;
}

void on_editing(GSimpleAction* action, GVariant* /*parameter*/, gpointer data) {
  const std::string_view id = g_action_get_name(G_ACTION(action));
  if (edit_focused_field(context_of(data).host, id)) {
    return;
  }
  WebKitWebView* view = context_of(data).host.main_web_view();
  if (view == nullptr) {
    return;
  }
  for (const EditingItem& item : kEditingItems) {
    if (id == item.id) {
      webkit_web_view_execute_editing_command(view, item.command);
      return;
    }
  }
}

void on_fullscreen(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
  GtkWindow* window = context_of(data).host.main_window();
  if (window == nullptr) {
    return;
  }
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const bool full =
      surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (full) {
    gtk_window_unfullscreen(window);
  } else {
    gtk_window_fullscreen(window);
  }
}

void on_minimize(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
  if (GtkWindow* window = context_of(data).host.main_window()) {
    gtk_window_iconify(window);
  }
}

void on_maximize(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
  if (GtkWindow* window = context_of(data).host.main_window()) {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  }
}

using ActivateFn = void (*)(GSimpleAction*, GVariant*, gpointer);
using ChangeStateFn = void (*)(GSimpleAction*, GVariant*, gpointer);

GActionEntry action_entry(const char* name, ActivateFn activate, const char* state = nullptr,
                          ChangeStateFn change_state = nullptr) {
  GActionEntry entry{};
  entry.name = name;
  entry.activate = activate;
  entry.state = state;
  entry.change_state = change_state;
  return entry;
}

std::vector<GActionEntry> action_entries(bool autostart_on, bool spell_checking_on) {
  std::vector<GActionEntry> entries;
  for (const OwnItem& item : kOwnItems) {
    if (std::string_view(item.id) == "autostart") {
      entries.push_back(action_entry(item.id, on_own_item, autostart_on ? "true" : "false",
                                     on_autostart_change_state));
    } else if (std::string_view(item.id) == "spell-checking") {
      entries.push_back(action_entry(item.id, on_own_item, spell_checking_on ? "true" : "false",
                                     on_spell_checking_change_state));
    } else {
      entries.push_back(action_entry(item.id, on_own_item));
    }
  }
  for (const EditingItem& item : kEditingItems) {
    entries.push_back(action_entry(item.id, on_editing));
  }
  entries.push_back(action_entry("about", on_about));
  entries.push_back(action_entry("hide", on_hide));
  entries.push_back(action_entry("quit", on_quit));
  entries.push_back(action_entry("close-window", on_close_window));
  entries.push_back(action_entry("fullscreen", on_fullscreen));
  entries.push_back(action_entry("minimize", on_minimize));
  entries.push_back(action_entry("maximize", on_maximize));
  return entries;
}

// ---- The menu bar. ----

// One line of a submenu: a label and its action, or a separator (no label).
struct Line {
  const char* label;
  const char* action;
};
constexpr Line kSeparator{nullptr, nullptr};

struct Submenu {
  const char* label;
  std::span<const Line> lines;
};

constexpr std::array kKestrinMenu{
    Line{"About Kestrin", "app.about"},
    Line{"Settings\u2026", "app.settings"},
    Line{"Enable Notifications\u2026", "app.notifications"},
    Line{"Open at Login", "app.autostart"},
    Line{"Check for Updates\u2026", "app.update"},
    kSeparator,
    Line{"Hide Kestrin", "app.hide"},
    Line{"Quit Kestrin", "app.quit"},
};
constexpr std::array kFileMenu{
    Line{"Print\u2026", "app.print"},
    Line{"Close Window", "app.close-window"},
};
constexpr std::array kEditMenu{
    Line{"Undo", "app.undo"},
    Line{"Redo", "app.redo"},
    kSeparator,
    Line{"Cut", "app.cut"},
    Line{"Copy", "app.copy"},
    Line{"Paste", "app.paste"},
    Line{"Select All", "app.select-all"},
    kSeparator,
    Line{"Find\u2026", "app.find"},
    Line{"Find Next", "app.find-next"},
    Line{"Find Previous", "app.find-previous"},
    kSeparator,
    Line{"Check Spelling While Typing", "app.spell-checking"},
};
constexpr std::array kViewMenu{
    Line{"Back", "app.back"},
    Line{"Forward", "app.forward"},
    kSeparator,
    Line{"Reload", "app.reload"},
    Line{"Zoom In", "app.zoom-in"},
    Line{"Zoom Out", "app.zoom-out"},
    Line{"Actual Size", "app.zoom-reset"},
    Line{"Toggle Full Screen", "app.fullscreen"},
};
constexpr std::array kWindowMenu{
    Line{"Minimize", "app.minimize"},
    Line{"Maximize", "app.maximize"},
    Line{"Show Kestrin", "app.show"},
};
constexpr std::array kHelpMenu{
    Line{"Kestrin Help", "app.docs"},
    Line{"Desktop Integration\u2026", "app.integration-report"},
};

const std::array<Submenu, 6> kMenuBar{{
    {"Kestrin", kKestrinMenu},
    {"File", kFileMenu},
    {"Edit", kEditMenu},
    {"View", kViewMenu},
    {"Window", kWindowMenu},
    {"Help", kHelpMenu},
}};

// Shortcuts, in GTK's notation (<Primary> is Ctrl here). The first one is shown in the menu.
struct Shortcut {
  const char* action;
  std::vector<const char*> accels;
};

const std::vector<Shortcut>& shortcuts() {
  static const std::vector<Shortcut> table{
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
  return table;
}

// Submenus are made of sections; a separator starts a new section.
GObjectPtr<GMenu> build_submenu(std::span<const Line> lines) {
  auto submenu = GObjectPtr<GMenu>::adopt(g_menu_new());
  auto section = GObjectPtr<GMenu>::adopt(g_menu_new());
  for (const Line& line : lines) {
    if (line.label == nullptr) {
      g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
      section = GObjectPtr<GMenu>::adopt(g_menu_new());
    } else {
      g_menu_append(section.get(), line.label, line.action);
    }
  }
  g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
  return submenu;
}

GObjectPtr<GMenu> build_menu_bar() {
  auto bar = GObjectPtr<GMenu>::adopt(g_menu_new());
  for (const Submenu& submenu : kMenuBar) {
    const GObjectPtr<GMenu> items = build_submenu(submenu.lines);
    g_menu_append_submenu(bar.get(), submenu.label, G_MENU_MODEL(items.get()));
  }
  return bar;
}

Result<void, std::string> install_shortcuts(GtkApplication* app) {
  for (const Shortcut& shortcut : shortcuts()) {
    for (const char* accel : shortcut.accels) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accel, &key, &mods);
      if (key == 0) {
        return Err{std::string("unusable shortcut ") + accel};
      }
    }
    std::vector<const char*> accels = shortcut.accels;
    accels.push_back(nullptr);
    gtk_application_set_accels_for_action(app, shortcut.action, accels.data());
  }
  return {};
}

void destroy_context(gpointer data) { delete static_cast<MenuContext*>(data); }

}  // namespace

Result<void, std::string> install_menu(GtkApplication* app, MenuHost& host) {
  platform::assert_main_thread();
  if (app == nullptr || !GTK_IS_APPLICATION(app)) {
    return Err{std::string("no application to install the menu on")};
  }
  if (!g_application_get_is_registered(G_APPLICATION(app))) {
    return Err{std::string("the application is not registered yet")};
  }
  if (g_object_get_data(G_OBJECT(app), kContextKey) != nullptr) {
    return Err{std::string("the menu is already installed")};
  }

  auto owned = std::make_unique<MenuContext>(app, host);
  MenuContext* ctx = owned.get();
  g_object_set_data_full(G_OBJECT(app), kContextKey, owned.release(), destroy_context);

  const std::vector<GActionEntry> entries =
      action_entries(platform::autostart_is_on(host.app_id()), host.spell_checking());
  g_action_map_add_action_entries(G_ACTION_MAP(app), entries.data(),
                                  static_cast<gint>(entries.size()), ctx);
  for (const GActionEntry& entry : entries) {
    if (g_action_map_lookup_action(G_ACTION_MAP(app), entry.name) == nullptr) {
      return Err{std::string("could not create the menu action ") + entry.name};
    }
  }
  KESTRIN_RETURN_IF_ERROR(install_shortcuts(app));

  const GObjectPtr<GMenu> bar = build_menu_bar();
  gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));
  if (gtk_application_get_menubar(app) != G_MENU_MODEL(bar.get())) {
    return Err{std::string("could not install the menu bar")};
  }
  return {};
}

}  // namespace kestrin::app
