/*
 * Puts the program's parts together, starts them in a fixed order and stops them again. setup()
 * builds what needs no window, loads the saved state, installs the menu, opens the window,
 * connects the parts to it and only then lets the background work go on; each step relies on the
 * ones before it. The parts share one RuntimeState and mostly reach each other through weak
 * pointers, so a late call finds nothing to do instead of keeping a part alive. Menu actions and
 * later launches come in through small methods that first check that their part exists.
 */
#include "app/shell.h"

#include <utility>

#include "app/downloads.h"
#include "app/feed_poller.h"
#include "app/integration_window.h"
#include "app/main_window.h"
#include "app/notifications.h"
#include "app/page_commands.h"
#include "app/program_updater.h"
#include "app/self_check.h"
#include "app/session.h"
#include "app/sign_in.h"
#include "app/spell_checking.h"
#include "app/startup_navigation.h"
#include "app/steps.h"
#include "app/update_controller.h"
#include "app/update_dialogs.h"
#include "base/log.h"
#include "http/http.h"
#include "http/proxy.h"
#include "kestrin/build_config.h"
#include "platform/data_dir.h"
#include "platform/main_thread.h"
#include "platform/opener.h"
#include "policy/url_rules.h"
#include "service/feed_service.h"
#include "signin/callback.h"

namespace kestrin::app {
namespace {

constexpr std::string_view kInspectWindow = "--inspect-window";

}  // namespace

Shell::Shell(GtkApplication* app, std::shared_ptr<state::RuntimeState> state,
             runtime::ThreadPool& pool, runtime::Timers& timers, ShellConfig config)
    : app_(app),
      state_(std::move(state)),
      pool_(pool),
      timers_(timers),
      config_(std::move(config)),
      data_dir_(platform::data_dir(config_.app_id)) {}

// Also covers a set-up that failed halfway, since shutdown() skips the parts that were not made.
// After an earlier shutdown() the parts are still there and are shut down a second time, so each
// of them has to bear that.
Shell::~Shell() { shutdown(); }

std::string Shell::app_root() const { return "https://" + config_.hosts.app + "/"; }

Result<void, std::string> Shell::setup() {
  platform::assert_main_thread();
  build_parts();
  load_state();
  // The menu gets this shell as its target while window_ is still null, so its actions must cope
  // with having no window.
  if (auto menu = install_menu(app_, *this); !menu) {
    return Err{"the menu could not be installed: " + menu.error()};
  }
  if (auto window = open_window(); !window) return window;
  connect_parts();
  start_background_work();
  // The process lives on while the window is hidden, until the user quits.
  g_application_hold(G_APPLICATION(app_));
  // Set only once the hold is taken: after a failed set-up there is nothing for shutdown() to
  // release.
  held_ = true;
  return {};
}

// The parts that do not need the window. The start-up navigation's reachability check starts
// here, so that it runs while WebKit starts; what it leads to waits for the window.
void Shell::build_parts() {
  // Empty in self-check mode for the spelling, the updates, the notifications and the feed. The
  // main window, the self-check and the integration window are given data_dir_ itself, so the
  // inspection reports are written in that mode too.
  const std::string data_dir = state_->smoke_test ? std::string() : data_dir_;
  // The network's return and the machine's wake bring the window and the feed back by
  // themselves.
  network_ = std::make_unique<platform::NetworkWatch>(
      platform::NetworkWatch::Events{.network_changed =
                                         [this] {
                                           // The watch is made before the navigation and the
                                           // poller, so an event may find either of them still
                                           // null.
                                           if (startup_) startup_->network_changed();
                                           if (poller_) poller_->network_back();
                                         },
                                     .resumed =
                                         [this] {
                                           if (startup_) startup_->resumed();
                                           if (poller_) poller_->resumed();
                                         }});
  // Has no cookie store yet. Until connect_parts() attaches the window's store, each request for
  // the session is answered with nothing.
  session_ = std::make_shared<SessionCookies>(config_.hosts, &timers_);
  spelling_ = std::make_unique<SpellChecking>(pool_, data_dir);
  // The parent window is looked up when it is needed, because it does not exist at this point.
  update_dialogs_ = std::make_shared<GtkUpdateDialogs>([this] { return main_window(); });
  updates_ = std::make_shared<UpdateController>(UpdateControllerDeps{
      .state = state_,
      .pool = &pool_,
      .updater = std::make_shared<ProgramUpdater>(std::string(build_config::kRootHost),
                                                  std::string(build_config::kVersion),
                                                  std::string(build_config::kUpdaterPublicKey)),
      .dialogs = update_dialogs_,
      .data_dir = data_dir,
      .restart =
          [this](const std::string& program) {
            // Only the program's path is kept here; nothing in this class starts it. It is stored
            // before quit(), so it is in place by the time the main loop ends.
            restart_ = program;
            quit();
          },
      .now = unix_now});
  notifications_ = std::make_shared<NotificationCenter>(NotificationCenterDeps{
      .state = state_,
      .pool = &pool_,
      .timers = &timers_,
      .steps = Steps::of(pool_),
      .app_id = config_.app_id,
      .hosts = config_.hosts,
      .data_dir = data_dir,
      .session = session_,
      .make_click_client = [] { return http::make_client(service::click_client_options()); }});
  // The notification server is asked for the permission now, so that the answer is in before
  // the first poll cycle.
  notifications_->start();
  // The reachability check carries its own copy of the root address, so it does not touch this
  // shell when it runs.
  startup_ = std::make_shared<StartupNavigation>(
      StartupNavigationDeps{.state = state_,
                            .steps = Steps::of(pool_),
                            .reachable = [root = app_root()] { return http::reachable(root); },
                            .app_root = app_root(),
                            .timers = &timers_});
  startup_->start();

  // The feed's callbacks hold the notification centre weakly: a cycle still under way does not
  // keep it alive, and a badge or a notification that comes too late is dropped.
  const std::weak_ptr<NotificationCenter> notifications = notifications_;
  FeedCycleDeps cycle;
  cycle.hosts = config_.hosts;
  cycle.session = session_;
  cycle.badge = [notifications](std::int64_t count) {
    if (const auto live = notifications.lock()) live->badge(count);
  };
  cycle.notify = [notifications](const std::string& id, const std::string& title,
                                 const std::string& body) {
    if (const auto live = notifications.lock()) live->post(id, title, body);
  };
  cycle.request_permission = [notifications](std::function<void()> answered) {
    if (const auto live = notifications.lock()) {
      live->request_permission(std::move(answered));
    } else {
      // Unlike the other callbacks, this one has someone waiting for it: without the centre, the
      // cycle is still told to go on.
      answered();
    }
  };
  cycle.persist_owners = [notifications](const std::set<std::uint64_t>& owners) {
    if (const auto live = notifications.lock()) live->persist_owners(owners);
  };
  // A plain pointer, so network_ must exist for as long as a cycle may ask. shutdown() stops the
  // watch but leaves the object in place for this reason too.
  cycle.network_available = [network = network_.get()] { return network->network_available(); };
  cycle.steps = Steps::of(pool_);
  poller_ = std::make_shared<FeedPoller>(FeedPollerDeps{
      .state = state_,
      .pool = &pool_,
      .timers = &timers_,
      .cycle = std::move(cycle),
      .make_client = [] { return http::make_client(service::feed_client_options()); },
      .data_dir = data_dir});
}

// Each part reads its own files; in self-check mode there are none to read.
void Shell::load_state() {
  if (state_->smoke_test) return;
  poller_->load_state();
  notifications_->load_state();
  updates_->load_state();
  spelling_->load_state();
}

// The web context, the main window and its web view with their hooks (not shown yet).
Result<void, std::string> Shell::open_window() {
  // The hooks are handed over when the window is created, before sign_in_ and self_check_ are
  // made. Each one therefore looks for its part when the event comes, and an event before
  // connect_parts() is dropped.
  MainWindowEvents events;
  events.page_loaded = [this] {
    if (sign_in_) sign_in_->page_loaded();
  };
  events.title_changed = [this](std::string_view title) {
    if (self_check_) self_check_->title_changed(title);
  };
  auto window = MainWindow::create(
      app_, state_, pool_,
      MainWindowConfig{.hosts = config_.hosts, .app_id = config_.app_id, .data_dir = data_dir_},
      std::move(events));
  // Returning here leaves window_ null, and setup() stops before it connects the parts or takes
  // the hold.
  if (!window) return Err{window.error()};
  window_ = std::move(window).value();
  return {};
}

// The parts that work in the window, and the commands pages send.
void Shell::connect_parts() {
  // Weak, so that the parts given this do not keep the window alive.
  const std::weak_ptr<WindowHost> window_host = window_;
  const auto open_uri = [](std::string_view uri) { return platform::open_uri(uri); };
  session_->attach(window_->cookie_store());
  spelling_->attach(window_->web_context(), window_->web_view());
  notifications_->attach(window_host);
  poller_->attach(window_host);
  downloads_ = std::make_unique<Downloads>(window_->web_context(), state_);
  SignInDeps sign_in;
  sign_in.state = state_;
  sign_in.pool = &pool_;
  sign_in.timers = &timers_;
  sign_in.window = window_host;
  sign_in.hosts = config_.hosts;
  sign_in.open_uri = open_uri;
  sign_in.session = session_;
  sign_in.store_cookie = [store = std::weak_ptr<platform::CookieStore>(window_->cookie_store())](
                             platform::SoupCookiePtr cookie, std::function<void(bool)> done) {
    if (const auto live = store.lock()) {
      live->add(std::move(cookie), std::move(done));
    } else {
      // The sign-in hears an outcome even when the store has gone; a cookie that had nowhere to go
      // counts as not stored.
      done(false);
    }
  };
  sign_in_ = std::make_shared<SignInController>(std::move(sign_in));
  // smoke_line and notification_delay are left at their defaults: standard output and ten seconds.
  self_check_ = std::make_shared<SelfCheck>(SelfCheckDeps{
      .state = state_,
      .timers = &timers_,
      .window = window_host,
      .window_report = [this] { return window_ ? window_->report(app_) : WindowReport{}; },
      .notify =
          [notifications = std::weak_ptr<NotificationCenter>(notifications_)](
              std::string_view id, std::string_view title, std::string_view body) {
            const auto live = notifications.lock();
            // False both when the centre is gone and when the post fails. In either case the
            // self-check leaves the window visible.
            return live && live->post(std::string(id), std::string(title), std::string(body));
          },
      .data_dir = data_dir_});
  integration_ = std::make_shared<IntegrationWindow>(IntegrationWindowDeps{
      .pool = &pool_,
      .sources =
          [this] {
            // Built anew at each call, so the spelling settings and the time of the last update
            // check are those of that moment, not those of the set-up.
            return IntegrationSources{
                .version = std::string(build_config::kVersion),
                .app_id = config_.app_id,
                .app_root = app_root(),
                .data_dir = data_dir_,
                .spell_checking = spelling_->enabled(),
                .spelling_languages = spelling_->languages(),
                .last_update_check = state_->last_update_check.with(
                    [](const std::optional<std::uint64_t>& last) { return last; }),
                .updates = updates_for_this_program()};
          },
      .parent = [this] { return main_window(); },
      .bus = [this] { return g_application_get_dbus_connection(G_APPLICATION(app_)); },
      .connection =
          ConnectionCheck{
              .route = [](const std::string& url) { return http::route_for(url); },
              .reachable = [](const std::string& url) { return http::reachable(url); }}});
  for (platform::Command& command :
       page_commands(PageCommandTargets{.state = state_,
       .window = window_host,
       .sign_in = sign_in_,
       .notifications = notifications_,
       .open_uri = open_uri,
       .retry_connection = [startup = std::weak_ptr<StartupNavigation>(startup_)](
                               std::function<void(bool)> done) {
         if (const auto live = startup.lock()) live->retry(std::move(done));
       }})) {
    window_->channel().add(std::move(command));
  }
}

// The window shows; the launch's own deep links are handled; the start-up navigation may go on,
// then the automatic update check, then the feed poller.
void Shell::start_background_work() {
  window_->show();
  // Deep links opened while the program runs reach it as later launches (second_launch); the
  // ones it was launched with are handled now that the window exists.
  for (const std::string& arg : config_.launch_args) handle_deep_link(arg);
  // Both callbacks are registered before attach() below lets the navigation go on, so neither can
  // miss its end. The false marks a check that the user did not ask for, unlike one from the menu.
  startup_->when_finished([updates = std::weak_ptr<UpdateController>(updates_)] {
    if (const auto live = updates.lock()) live->check_updates(false);
  });
  startup_->when_finished([poller = std::weak_ptr<FeedPoller>(poller_)] {
    if (const auto live = poller.lock()) live->start();
  });
  // Comes last because the navigation has been waiting for the window and may go on from here.
  startup_->attach(window_);
}

void Shell::shutdown() {
  platform::assert_main_thread();
  // In the reverse order of the set-up. The parts stay until the shell goes (after the workers
  // have stopped), so that nothing a worker still holds ends on that worker.
  if (network_) network_->shutdown();
  if (poller_) poller_->shutdown();
  if (startup_) startup_->shutdown();
  if (self_check_) self_check_->shutdown();
  if (integration_) integration_->shutdown();
  if (sign_in_) sign_in_->shutdown();
  // Dropped outright, not just shut down as its neighbours are, and ahead of the window whose web
  // context it was built with.
  downloads_.reset();
  if (spelling_) spelling_->shutdown();
  if (window_) window_->shutdown();
  if (notifications_) notifications_->shutdown();
  if (updates_) updates_->shutdown();
  if (update_dialogs_) update_dialogs_->close();
  // Pairs with the hold at the end of setup(). Clearing held_ afterwards keeps the destructor's
  // second run from releasing the application twice.
  if (held_) g_application_release(G_APPLICATION(app_));
  held_ = false;
}

// Null until open_window() has succeeded, so whoever asks for a parent window must accept having
// none.
GtkWindow* Shell::main_window() { return window_ ? window_->window() : nullptr; }
WebKitWebView* Shell::main_web_view() { return window_ ? window_->web_view() : nullptr; }

void Shell::focus(std::optional<url::Url> target) {
  if (window_) window_->focus(target);
}

bool Shell::open_external(std::string_view uri) { return platform::open_uri(uri); }

void Shell::print() {
  if (window_) static_cast<void>(window_->print());
}

void Shell::check_updates(bool user_requested) {
  if (updates_) updates_->check_updates(user_requested);
}

void Shell::start_notification_task() {
  if (notifications_) notifications_->enable_from_menu();
}

void Shell::quit() {
  if (window_) window_->close_dialogs();
  // GLib ignores the hold count here, so the hold taken in setup() does not keep the main loop
  // running. The parts are not ended by this call; that is left to shutdown().
  g_application_quit(G_APPLICATION(app_));
}

void Shell::find(FindCommand command) {
  // Without a window there is no find bar either, and the command is dropped.
  FindBar* bar = window_ ? window_->find_bar() : nullptr;
  if (bar == nullptr) return;
  switch (command) {
    case FindCommand::kFind:
      bar->open();
      return;
    case FindCommand::kNext:
      bar->next();
      return;
    case FindCommand::kPrevious:
      bar->previous();
      return;
  }
}

bool Shell::spell_checking() const { return spelling_ && spelling_->enabled(); }

void Shell::set_spell_checking(bool on) {
  if (spelling_) spelling_->set_enabled(on);
}

void Shell::show_integration_report() {
  if (integration_) integration_->show();
}

// Tries the text first as a link into the app and then as a sign-in callback. Text that is neither
// is ignored without a word, which lets second_launch() pass all its arguments through here,
// options included.
void Shell::handle_deep_link(std::string_view text) {
  platform::assert_main_thread();
  if (std::optional<url::Url> target = policy::deep_link(text, config_.hosts)) {
    // The target is also kept in the shared state, because focus() does nothing while there is no
    // window. It is copied here, as the next line moves it away.
    state_->pending_target.with([&](std::optional<url::Url>& kept) { kept = *target; });
    focus(std::move(target));
    return;
  }
  // The parse serves only as a test; the controller gets the text itself. A callback that comes
  // before sign_in_ is made is dropped.
  if (!signin::parse_callback(text)) return;
  if (sign_in_) sign_in_->handle_callback(text);
}

void Shell::second_launch(const std::vector<std::string>& args, std::string_view activation_token) {
  platform::assert_main_thread();
  // The token proves the launch came from the user (a click, a link opened by another program):
  // with it, a Wayland compositor lets the window take the focus.
  if (window_) window_->focus_with_token(std::nullopt, activation_token);
  // The option is only noted while the arguments are gone through. The inspection thus runs once
  // even if the option is given twice, and after the deep links of the same launch have been
  // handled.
  bool inspect = false;
  for (const std::string& arg : args) {
    handle_deep_link(arg);
    inspect = inspect || arg == kInspectWindow;
  }
  if (inspect && self_check_) self_check_->inspect_window();
}

}  // namespace kestrin::app
