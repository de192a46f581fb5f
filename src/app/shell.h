// The application shell: the setup step, the main window with its web view and hooks, focus,
// deep links, second launches, the commands of the shell and its background task.
//
// One Shell exists per process, created by main() and shared (tasks that outlive a call hold
// weak references to it). It is used on the main thread only; the few entry points other
// threads may call (focus) post their work there.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/menu.h"
#include "app/window_state.h"
#include "base/result.h"
#include "platform/command_channel.h"
#include "platform/gobject_ptr.h"
#include "policy/hosts.h"
#include "runtime/thread_pool.h"
#include "runtime/timers.h"
#include "state/runtime_state.h"
#include "url/url.h"

namespace kestrin::app {

class Downloads;

struct ShellConfig {
  policy::Hosts hosts;
  std::string app_id;
  // The arguments the process was started with, the program path first; handled as deep links
  // once the window exists.
  std::vector<std::string> launch_args;
};

class Shell final : public MenuHost, public std::enable_shared_from_this<Shell> {
 public:
  Shell(GtkApplication* app, std::shared_ptr<state::RuntimeState> state, runtime::ThreadPool& pool,
        runtime::Timers& timers, ShellConfig config);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The setup step, once, when the application starts as the running instance. An error ends
  // the process.
  Result<void, std::string> setup();

  // A later launch of the application reached this running instance with `args` (its program
  // path first): the window comes forward, every argument is handled as a deep link, then the
  // window is inspected once if "--inspect-window" is among them.
  void second_launch(const std::vector<std::string>& args);

  // Every deep link, whatever its source: an open link is kept for the start-up navigation and
  // opened; a sign-in callback goes to the sign-in; anything else is ignored.
  void handle_deep_link(std::string_view text);

  // MenuHost. focus() may be called from any thread.
  state::RuntimeState& state() override { return *state_; }
  const policy::Hosts& hosts() const override { return config_.hosts; }
  std::string_view app_id() const override { return config_.app_id; }
  GtkWindow* main_window() override;
  WebKitWebView* main_web_view() override;
  void focus(std::optional<url::Url> target) override;
  bool open_external(std::string_view uri) override;
  // The Print menu item: desktop_print, its result dropped.
  void print() override;
  void check_updates(bool user_requested) override;
  void start_notification_task() override;

 private:
  Result<void, std::string> create_main_window(bool smoke_test);
  void connect_hooks();
  void add_commands();
  void load_saved_state();
  void start_background_task();
  void focus_now(const std::optional<url::Url>& target);
  std::string app_origin() const;

  // Page commands (commands.cc).
  void desktop_ready(std::string_view user_agent);
  Result<void, std::string> open_link(std::string_view text);
  Result<void, std::string> start_signin(std::string_view provider);
  void cancel_signin();
  void start_expiry_task(std::uint64_t generation);

  // Printing and diagnostics (diagnostics.cc).
  // Opens the print dialog for the main window's page, without waiting for it.
  Result<void, std::string> desktop_print();
  void inspect_window();
  void title_hook(std::string_view title);
  void start_self_check_task();

  // Seams for the work of later issues. Each does nothing yet.
  void wire_notification_centre();
  void start_click_task();
  void register_notification_action_hook();
  void handle_sign_in_callback(std::string_view text);
  void show_sign_in_card(state::SignInCard card);
  void dismiss_sign_in();
  // Posts a native notification; false when it could not be posted. Any thread.
  bool post_notification(std::string_view id, std::string_view title, std::string_view body);

  // Web view and window hooks (hooks.cc).
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_delete_event(GtkWidget* window, GdkEvent* event, gpointer self);
  static void on_title_changed(WebKitWebView* view, GParamSpec* spec, gpointer self);
  // `target` is `uri` parsed (nothing when it does not parse).
  bool navigation_hook(std::string_view uri, const std::optional<url::Url>& target);
  void new_window_hook(std::string_view uri);

  GtkApplication* app_;
  std::shared_ptr<state::RuntimeState> state_;
  runtime::ThreadPool& pool_;
  runtime::Timers& timers_;
  ShellConfig config_;

  platform::GObjectPtr<WebKitWebContext> web_context_;
  platform::GObjectPtr<WebKitUserContentManager> content_manager_;
  std::unique_ptr<platform::CommandChannel> channel_;
  std::unique_ptr<Downloads> downloads_;
  platform::GObjectPtr<GtkWindow> window_;
  platform::GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<WindowStateStore> window_state_;
  std::vector<platform::ScopedSignal> signals_;
  bool held_ = false;
  bool print_dialog_open_ = false;
};

}  // namespace kestrin::app
