// The composition root of the program: builds its parts in the order the program starts them,
// wires them together through their small interfaces, routes second launches and deep links, and
// tears the parts down in the reverse order.
//
// Parts: the main window (MainWindow), the page commands (page_commands), downloads
// (Downloads), the sign-in (SignInController), the notification centre (NotificationCenter),
// the start-up navigation (StartupNavigation), the feed poller (FeedPoller), the update check
// (UpdateController), self-check mode and the window inspection (SelfCheck), spell checking
// (SpellChecking), the desktop integration report (IntegrationWindow), and the menu
// (install_menu, through MenuHost). Each part reads and writes its
// own state files.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/menu.h"
#include "base/result.h"
#include "platform/network_watch.h"
#include "policy/hosts.h"
#include "runtime/thread_pool.h"
#include "runtime/timers.h"
#include "state/runtime_state.h"
#include "url/url.h"

namespace kestrin::app {

class Downloads;
class FeedPoller;
class StartupNavigation;
class MainWindow;
class NotificationCenter;
class SelfCheck;
class SessionCookies;
class SignInController;
class SpellChecking;
class GtkUpdateDialogs;
class IntegrationWindow;
class UpdateController;

struct ShellConfig {
  policy::Hosts hosts;
  std::string app_id;
  // The arguments the process was started with, the program path first; handled as deep links
  // once the window exists.
  std::vector<std::string> launch_args;
};

class Shell final : public MenuHost {
 public:
  Shell(GtkApplication* app, std::shared_ptr<state::RuntimeState> state, runtime::ThreadPool& pool,
        runtime::Timers& timers, ShellConfig config);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The set-up, once, when the program starts as the running instance. An error ends the
  // process.
  Result<void, std::string> setup();

  // A later launch reached this running instance with `args` (its program path first): the
  // window comes forward (with the launch's activation token, when the desktop or the program
  // that launched it gave one), every argument is handled as a deep link, then the window is
  // inspected once if "--inspect-window" is among them.
  void second_launch(const std::vector<std::string>& args, std::string_view activation_token = {});

  // Every deep link, whatever its source: an open link is kept for the start-up navigation and
  // opened; a sign-in callback goes to the sign-in; anything else is ignored.
  void handle_deep_link(std::string_view text);

  // The program to start in place of this one once it has ended (an installed update), if any.
  const std::optional<std::string>& restart_program() const { return restart_; }

  // Tears the parts down in the reverse order of the set-up: pending timers, D-Bus and GIO calls
  // are cancelled and the window goes away at once. Idempotent.
  void shutdown();

  // MenuHost.
  runtime::Locked<double>& zoom() override { return state_->zoom; }
  const policy::Hosts& hosts() const override { return config_.hosts; }
  std::string_view app_id() const override { return config_.app_id; }
  GtkWindow* main_window() override;
  WebKitWebView* main_web_view() override;
  void focus(std::optional<url::Url> target) override;
  bool open_external(std::string_view uri) override;
  void print() override;
  void check_updates(bool user_requested) override;
  void start_notification_task() override;
  void quit() override;
  void find(FindCommand command) override;
  bool spell_checking() const override;
  void set_spell_checking(bool on) override;
  void show_integration_report() override;

 private:
  // The set-up's phases, in order.
  void build_parts();
  void load_state();
  Result<void, std::string> open_window();
  void connect_parts();
  void start_background_work();

  std::string app_root() const;

  GtkApplication* app_;
  std::shared_ptr<state::RuntimeState> state_;
  runtime::ThreadPool& pool_;
  runtime::Timers& timers_;
  ShellConfig config_;
  std::string data_dir_;

  // In the order they are built; torn down in reverse.
  std::unique_ptr<platform::NetworkWatch> network_;
  std::shared_ptr<SessionCookies> session_;
  std::unique_ptr<SpellChecking> spelling_;
  std::shared_ptr<NotificationCenter> notifications_;
  std::shared_ptr<GtkUpdateDialogs> update_dialogs_;
  std::shared_ptr<UpdateController> updates_;
  std::shared_ptr<StartupNavigation> startup_;
  std::shared_ptr<FeedPoller> poller_;
  std::shared_ptr<MainWindow> window_;
  std::shared_ptr<SignInController> sign_in_;
  std::shared_ptr<SelfCheck> self_check_;
  std::shared_ptr<IntegrationWindow> integration_;
  std::unique_ptr<Downloads> downloads_;
  bool held_ = false;
  std::optional<std::string> restart_;
};

}  // namespace kestrin::app
