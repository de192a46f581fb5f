// The main window: the one window of the program, its web view with the web view's hooks, the
// page-to-native command channel, the window's remembered geometry, printing, and the
// operations other parts ask of the window (WindowHost).
//
// The hooks keep the window to the service's own pages (navigation and new-window rules), refuse
// every device permission, keep the page-load start for the watchdog, let only app pages and the
// packaged pages use the clipboard from scripts, route every print request through one dialog,
// hide the window instead of closing it, and recover from a web process that ends: reloaded the
// first time, the offline page when it ends again soon after.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics.h"
#include "app/find_bar.h"
#include "app/page_dialogs.h"
#include "app/window_host.h"
#include "app/window_state.h"
#include "base/result.h"
#include "platform/command_channel.h"
#include "platform/cookie_store.h"
#include "platform/gobject_ptr.h"
#include "policy/hosts.h"
#include "runtime/thread_pool.h"
#include "state/runtime_state.h"

namespace kestrin::app {

struct MainWindowConfig {
  policy::Hosts hosts;
  std::string app_id;
  std::string data_dir;  // the application's data folder
};

// What the window tells the other parts; each may be empty.
struct MainWindowEvents {
  // A top-level page load finished (or failed).
  std::function<void()> page_loaded;
  // The page's title changed; the whole title, also when it is longer than the web view
  // reports titles.
  std::function<void(std::string_view title)> title_changed;
};

class MainWindow final : public WindowHost, public std::enable_shared_from_this<MainWindow> {
 public:
  // A web process that ends again within this time after the last one is not reloaded again.
  static constexpr std::chrono::seconds kCrashLoopWindow{60};

  // Creates the web context, the command channel, the web view and the window (not shown yet),
  // and starts loading the first page: the packaged offline page, or the self-check fixture in
  // self-check mode.
  static Result<std::shared_ptr<MainWindow>, std::string> create(
      GtkApplication* app, std::shared_ptr<state::RuntimeState> state, runtime::ThreadPool& pool,
      MainWindowConfig config, MainWindowEvents events);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window and gives the web view the keyboard focus.
  void show();
  // Closes the dialogs over the window: the page's, and the print dialog (which runs a loop of
  // its own that would otherwise keep the program from ending). Before quitting.
  void close_dialogs();
  // Disconnects every hook, closes the page's dialogs and destroys the window. Idempotent.
  void shutdown();

  GtkWindow* window() const { return window_.get(); }
  WebKitWebView* web_view() const { return view_.get(); }
  WebKitWebContext* web_context() const { return web_context_.get(); }
  // The web view's cookies (its session with the service).
  std::shared_ptr<platform::CookieStore> cookie_store() const { return cookie_store_; }
  platform::CommandChannel& channel() { return *channel_; }
  // Find in page: the bar above the web view; null once the window is shut down.
  FindBar* find_bar() const { return find_bar_.get(); }

  // The window as the window system sees it, for a window inspection.
  WindowReport report(GtkApplication* app) const;

  // WindowHost.
  void focus(const std::optional<url::Url>& target) override;
  void open(const url::Url& target) override;
  void focus_with_token(const std::optional<url::Url>& target,
                        std::string_view activation_token) override;
  void show_offline_page() override;
  bool showing_offline_page() const override;
  std::optional<std::string> address() const override;
  void run_script(std::string_view script) override;
  void hide() override;
  Result<void, std::string> print() override;

 private:
  MainWindow(std::shared_ptr<state::RuntimeState> state, MainWindowConfig config,
             MainWindowEvents events);
  Result<void, std::string> build(GtkApplication* app, runtime::ThreadPool& pool);
  void connect_hooks();
  void load(const std::string& uri);
  void first_page_done();
  void run_print_dialog(platform::GObjectPtr<WebKitPrintOperation> operation);
  void set_script_clipboard(bool allowed);

  // Hooks.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_delete_event(GtkWidget* window, GdkEvent* event, gpointer self);
  static void on_title_changed(WebKitWebView* view, GParamSpec* spec, gpointer self);
  static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
  bool navigation_hook(std::string_view uri, const std::optional<url::Url>& target);
  void new_window_hook(std::string_view uri);

  std::shared_ptr<state::RuntimeState> state_;
  MainWindowConfig config_;
  MainWindowEvents events_;

  platform::GObjectPtr<WebKitWebContext> web_context_;
  platform::GObjectPtr<WebKitUserContentManager> content_manager_;
  platform::GObjectPtr<WebKitSettings> settings_;
  std::shared_ptr<platform::CookieStore> cookie_store_;
  std::unique_ptr<platform::CommandChannel> channel_;
  platform::GObjectPtr<GtkWindow> window_;
  platform::GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<WindowStateStore> window_state_;
  std::unique_ptr<PageDialogs> dialogs_;
  std::unique_ptr<FindBar> find_bar_;
  std::vector<platform::ScopedSignal> signals_;
  bool print_dialog_open_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_crash_;
  // Until the first page has committed, a load asked for waits here (the last one wins): a
  // second navigation while the web view's first process is still starting can leave WebKit
  // with neither page.
  bool first_page_committed_ = false;
  std::optional<std::string> deferred_load_;
  guint deferred_timeout_ = 0;
};

}  // namespace kestrin::app
