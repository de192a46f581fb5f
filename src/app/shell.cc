#include "app/shell.h"

#include <utility>

#include "app/downloads.h"
#include "app/feed_cycle.h"
#include "app/feed_poller.h"
#include "app/main_window.h"
#include "app/notifications.h"
#include "app/page_commands.h"
#include "app/program_updater.h"
#include "app/self_check.h"
#include "app/session.h"
#include "app/sign_in.h"
#include "app/update_controller.h"
#include "app/update_dialogs.h"
#include "base/files.h"
#include "base/log.h"
#include "feed/records.h"
#include "http/http.h"
#include "kestrin/build_config.h"
#include "platform/data_dir.h"
#include "platform/main_thread.h"
#include "platform/opener.h"
#include "policy/desktop_files.h"
#include "policy/url_rules.h"
#include "signin/callback.h"

namespace kestrin::app {
namespace {

constexpr std::string_view kInspectWindow = "--inspect-window";
constexpr std::size_t kMaxFeedReplyBytes = 8 << 20;

// The saved state files, each read and decoded whole before its field's lock is taken; a
// missing or invalid file leaves its field as it was.
void load_saved_state(state::RuntimeState& state, const std::string& dir) {
  if (auto text = files::read_small_file(dir + "/delivery.json")) {
    if (auto delivery = feed::read_delivery_state(*text)) {
      state.delivery.with([&](feed::DeliveryState& d) { d = std::move(delivery).value(); });
    } else {
      log::debug("delivery.json is not valid: ", json::to_string(delivery.error()));
    }
  }
  if (auto text = files::read_small_file(dir + "/notification-permission.json")) {
    if (auto owners = feed::read_permission_owners(*text)) {
      state.permission_owners.with(
          [&](std::set<std::uint64_t>& o) { o = std::move(owners).value(); });
    } else {
      log::debug("notification-permission.json is not valid");
    }
  }
  if (auto text = files::read_small_file(dir + "/last-update-check")) {
    const std::optional<std::uint64_t> when = policy::parse_last_update_check(*text);
    if (!when) log::debug("last-update-check is not valid");
    state.last_update_check.with([&](std::optional<std::uint64_t>& v) { v = when; });
  }
}

}  // namespace

Shell::Shell(GtkApplication* app, std::shared_ptr<state::RuntimeState> state,
             runtime::ThreadPool& pool, runtime::Timers& timers, ShellConfig config)
    : app_(app),
      state_(std::move(state)),
      pool_(pool),
      timers_(timers),
      config_(std::move(config)),
      data_dir_(platform::data_dir(config_.app_id)) {}

Shell::~Shell() { shutdown(); }

std::string Shell::app_root() const { return "https://" + config_.hosts.app + "/"; }

Result<void, std::string> Shell::setup() {
  platform::assert_main_thread();
  const std::function<bool()> reachable = [root = app_root()] { return http::reachable(root); };
  const auto open_uri = [](std::string_view uri) { return platform::open_uri(uri); };
  // The poller's client: a feed page of 1,100 events of the longest texts runs to a few MiB.
  const auto service_client = [] {
    http::ClientOptions options;
    options.max_body_bytes = kMaxFeedReplyBytes;
    return http::make_client(options);
  };

  // The parts that work in the background come first, so that the reachability check runs
  // while WebKit starts. What it leads to (the start-up navigation and the poller) comes back to
  // this thread only after the set-up, once the window exists and the saved state is loaded.
  session_ = std::make_shared<SessionCookies>(config_.hosts);
  update_dialogs_ = std::make_shared<GtkUpdateDialogs>([this] { return main_window(); });
  updates_ = std::make_shared<UpdateController>(UpdateControllerDeps{
      .state = state_,
      .pool = &pool_,
      .updater = std::make_shared<ProgramUpdater>(std::string(build_config::kRootHost),
                                                  std::string(build_config::kVersion),
                                                  std::string(build_config::kUpdaterPublicKey)),
      .dialogs = update_dialogs_,
      .data_dir = data_dir_,
      .restart =
          [this](const std::string& program) {
            restart_ = program;
            quit();
          },
      .now = unix_now});
  notifications_ = std::make_shared<NotificationCenter>(
      NotificationCenterDeps{.state = state_,
                             .pool = &pool_,
                             .app_id = config_.app_id,
                             .hosts = config_.hosts,
                             .data_dir = data_dir_,
                             .session = session_,
                             .make_click_client =
                                 [] {
                                   http::ClientOptions options;
                                   options.timeout = std::chrono::seconds(10);
                                   return http::make_client(options);
                                 },
                             .permission_patience = std::chrono::seconds(30)});
  // The cycle runs on workers; it holds the notification centre, which the shell keeps until
  // the workers have stopped.
  const std::shared_ptr<NotificationCenter> notifications = notifications_;
  FeedCycleDeps cycle;
  cycle.state = state_;
  cycle.hosts = config_.hosts;
  cycle.session = session_;
  cycle.badge = [notifications](std::int64_t count) { notifications->badge(count); };
  cycle.notify = [notifications](const std::string& id, const std::string& title,
                                 const std::string& body) { notifications->post(id, title, body); };
  cycle.request_permission = [notifications] {
    static_cast<void>(notifications->notification_permission());
  };
  cycle.persist_delivery = [path = data_dir_ + "/delivery.json"](const feed::DeliveryState& d) {
    if (!files::write_file_replacing(path, feed::write_delivery_state(d))) {
      log::debug("delivery.json could not be written");
    }
  };
  cycle.persist_owners = [notifications](const std::set<std::uint64_t>& owners) {
    notifications->persist_owners(owners);
  };
  poller_ = std::make_shared<FeedPoller>(
      FeedPollerDeps{.state = state_,
                     .pool = &pool_,
                     .timers = &timers_,
                     .reachable = reachable,
                     .app_root = app_root(),
                     .check_updates =
                         [weak = std::weak_ptr<UpdateController>(updates_)] {
                           if (auto updates = weak.lock()) updates->check_updates(false);
                         },
                     .cycle = std::move(cycle),
                     .make_client = service_client,
                     .interval = std::chrono::seconds(60)});
  poller_->start();

  // The application menu.
  if (auto menu = install_menu(app_, *this); !menu) {
    return Err{"the menu could not be installed: " + menu.error()};
  }
  // The notification centre: the permission is read, and clicks are received from here on.
  notifications_->start();

  // The main window with its web view and hooks.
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
  if (!window) return Err{window.error()};
  window_ = std::move(window).value();
  const std::weak_ptr<WindowHost> window_host = window_;
  session_->attach(window_->cookie_store());
  notifications_->attach(window_host);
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
      done(false);
    }
  };
  sign_in_ = std::make_shared<SignInController>(std::move(sign_in));
  self_check_ = std::make_shared<SelfCheck>(SelfCheckDeps{
      .state = state_,
      .timers = &timers_,
      .window = window_host,
      .window_report = [this] { return window_ ? window_->report(app_) : WindowReport{}; },
      .notify =
          [notifications](std::string_view id, std::string_view title, std::string_view body) {
            return notifications->post(std::string(id), std::string(title), std::string(body));
          },
      .data_dir = data_dir_});
  for (platform::Command& command : page_commands(PageCommandTargets{.state = state_,
                                    .window = window_host,
                                    .sign_in = sign_in_,
                                    .notifications = notifications_,
                                    .open_uri = open_uri,
                                    .reachable = reachable,
                                    .app_root = app_root()})) {
    window_->channel().add(std::move(command));
  }

  // Shown, with the keyboard focus.
  window_->show();
  // Deep links opened while the program runs reach it as later launches (second_launch); the
  // ones it was launched with are handled now that the window exists.
  for (const std::string& arg : config_.launch_args) handle_deep_link(arg);
  // The saved state files.
  if (!state_->smoke_test) load_saved_state(*state_, data_dir_);
  // The background work may go on from here: the files above are loaded.
  poller_->attach(window_host);
  // The process lives on while the window is hidden, until the user quits.
  g_application_hold(G_APPLICATION(app_));
  held_ = true;
  return {};
}

void Shell::shutdown() {
  platform::assert_main_thread();
  // In the reverse order of the set-up. The parts stay until the shell goes (after the workers
  // have stopped), so that nothing a worker still holds ends on that worker.
  if (poller_) poller_->shutdown();
  if (self_check_) self_check_->shutdown();
  if (sign_in_) sign_in_->shutdown();
  downloads_.reset();
  if (window_) window_->shutdown();
  if (notifications_) notifications_->shutdown();
  if (updates_) updates_->shutdown();
  if (update_dialogs_) update_dialogs_->close();
  if (held_) g_application_release(G_APPLICATION(app_));
  held_ = false;
}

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
  g_application_quit(G_APPLICATION(app_));
}

void Shell::handle_deep_link(std::string_view text) {
  platform::assert_main_thread();
  if (std::optional<url::Url> target = policy::deep_link(text, config_.hosts)) {
    state_->pending_target.with([&](std::optional<url::Url>& kept) { kept = *target; });
    focus(std::move(target));
    return;
  }
  if (!signin::parse_callback(text)) return;
  if (sign_in_) sign_in_->handle_callback(text);
}

void Shell::second_launch(const std::vector<std::string>& args) {
  platform::assert_main_thread();
  focus(std::nullopt);
  bool inspect = false;
  for (const std::string& arg : args) {
    handle_deep_link(arg);
    inspect = inspect || arg == kInspectWindow;
  }
  if (inspect && self_check_) self_check_->inspect_window();
}

}  // namespace kestrin::app
