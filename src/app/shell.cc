#include "app/shell.h"

#include <cstdio>
#include <utility>

#include "app/downloads.h"
#include "base/files.h"
#include "feed/records.h"
#include "http/http.h"
#include "platform/asset_server.h"
#include "platform/data_dir.h"
#include "platform/main_thread.h"
#include "platform/opener.h"
#include "platform/page_scripts.h"
#include "policy/desktop_files.h"
#include "policy/url_rules.h"
#include "signin/callback.h"

namespace kestrin::app {
namespace {

constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;
constexpr std::string_view kInspectWindow = "--inspect-window";

// Runs on a worker: is the service there? The app origin's root, as the reachability check asks.
bool service_reachable(const std::string& origin) { return http::reachable(origin + "/"); }

// Brings the window forward from any thread, if the shell still exists.
void focus_later(const std::weak_ptr<Shell>& shell, std::optional<url::Url> target) {
  if (auto live = shell.lock()) live->focus(std::move(target));
}

}  // namespace

Shell::Shell(GtkApplication* app, std::shared_ptr<state::RuntimeState> state,
             runtime::ThreadPool& pool, runtime::Timers& timers, ShellConfig config)
    : app_(app),
      state_(std::move(state)),
      pool_(pool),
      timers_(timers),
      config_(std::move(config)) {}

Shell::~Shell() {
  platform::assert_main_thread();
  signals_.clear();
  downloads_.reset();
  channel_.reset();
  window_state_.reset();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
  if (held_) g_application_release(G_APPLICATION(app_));
}

std::string Shell::app_origin() const { return "https://" + config_.hosts.app; }

Result<void, std::string> Shell::setup() {
  platform::assert_main_thread();
  // 1. The self-check flag, fixed at start.
  const bool smoke_test = state_->smoke_test;
  // 2. The application menu.
  if (auto menu = install_menu(app_, *this); !menu) {
    return Err{"the menu could not be installed: " + menu.error()};
  }
  // 3 to 6. The notification centre and the task that receives notification clicks.
  wire_notification_centre();
  start_click_task();
  // 7. The main window with its web view and hooks.
  KESTRIN_RETURN_IF_ERROR(create_main_window(smoke_test));
  // 8. Shown, with the keyboard focus.
  gtk_widget_show_all(GTK_WIDGET(window_.get()));
  gtk_window_present(window_.get());
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  // 9. Deep links opened while the shell runs reach it as later launches (second_launch).
  // 10. The links the application was launched with.
  for (const std::string& arg : config_.launch_args) handle_deep_link(arg);
  // 11. The notification action hook.
  register_notification_action_hook();
  // 12. The saved state files.
  if (!smoke_test) load_saved_state();
  // 13. Closing the window hides it.
  signals_.emplace_back(window_.get(), "delete-event", G_CALLBACK(&Shell::on_delete_event), this);
  // 14. The background task.
  start_background_task();
  // The process lives on while the window is hidden, until the user quits.
  g_application_hold(G_APPLICATION(app_));
  held_ = true;
  return {};
}

Result<void, std::string> Shell::create_main_window(bool smoke_test) {
  const std::string data_dir = platform::data_dir(config_.app_id);
  const std::string web_data_dir = data_dir + "/web";
  platform::GCharPtr cache_dir(
      g_build_filename(g_get_user_cache_dir(), config_.app_id.c_str(), "web", nullptr));
  auto website_data = platform::GObjectPtr<WebKitWebsiteDataManager>::adopt(
      webkit_website_data_manager_new("base-data-directory", web_data_dir.c_str(),
                                      "base-cache-directory", cache_dir.get(), nullptr));
  const std::string cookies = web_data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(website_data.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  web_context_ = platform::GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(website_data.get()));
  KESTRIN_RETURN_IF_ERROR(platform::install_asset_scheme(web_context_.get(), config_.hosts.app));

  content_manager_ =
      platform::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto channel = platform::CommandChannel::create(content_manager_.get(), config_.hosts, pool_);
  if (!channel) return Err{channel.error()};
  channel_ = std::move(channel).value();
  // The page bridge, the same text as the packaged bridge.js; it stays inactive on every page
  // outside the app origin.
  if (const std::optional<std::string> bridge = platform::packaged_file("bridge.js")) {
    platform::add_top_frame_script(content_manager_.get(), *bridge);
  }

  auto settings = platform::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);

  view_ = platform::GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                   content_manager_.get(), "settings", settings.get(), nullptr)));
  GtkWidget* window = gtk_application_window_new(app_);
  if (!window || !view_) return Err{std::string("the main window could not be created")};
  window_ = platform::GObjectPtr<GtkWindow>::retain(GTK_WINDOW(window));
  gtk_window_set_title(window_.get(), "Kestrin");
  GdkGeometry minimum{};
  minimum.min_width = kMinWidth;
  minimum.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_.get(), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  window_state_ = std::make_unique<WindowStateStore>(data_dir + "/" + WindowStateStore::kFileName);
  window_state_->restore(window_.get());
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_.get()));

  downloads_ = std::make_unique<Downloads>(web_context_.get(), state_);
  channel_->attach(view_.get());
  add_commands();
  connect_hooks();
  window_state_->watch(window_.get());
  webkit_web_view_load_uri(view_.get(),
                           platform::asset_uri(smoke_test ? "smoke.html" : "index.html").c_str());
  return {};
}

void Shell::load_saved_state() {
  // Each file is read and decoded whole before its field's lock is taken; a missing or invalid
  // file leaves its field as it was.
  const std::string dir = platform::data_dir(config_.app_id);
  if (auto text = files::read_small_file(dir + "/delivery.json")) {
    if (auto delivery = feed::read_delivery_state(*text)) {
      state_->delivery.with([&](feed::DeliveryState& d) { d = std::move(delivery).value(); });
    }
  }
  if (auto text = files::read_small_file(dir + "/notification-permission.json")) {
    if (auto owners = feed::read_permission_owners(*text)) {
      state_->permission_owners.with(
          [&](std::set<std::uint64_t>& o) { o = std::move(owners).value(); });
    }
  }
  if (auto text = files::read_small_file(dir + "/last-update-check")) {
    const std::optional<std::uint64_t> when = policy::parse_last_update_check(*text);
    state_->last_update_check.with([&](std::optional<std::uint64_t>& v) { v = when; });
  }
}

void Shell::start_background_task() {
  if (state_->smoke_test) return;
  pool_.post([weak = weak_from_this(), state = state_, origin = app_origin()] {
    // The start-up navigation: leave the offline page once the service answers.
    if (service_reachable(origin)) {
      std::optional<url::Url> target = state->pending_target.with(
          [](std::optional<url::Url>& kept) { return std::exchange(kept, std::nullopt); });
      if (!target) target = url::Url::parse(origin + "/");
      focus_later(weak, std::move(target));
    }
    // The feed poller runs here for the rest of the process once it exists.
  });
}

GtkWindow* Shell::main_window() { return window_.get(); }
WebKitWebView* Shell::main_web_view() { return view_.get(); }

void Shell::focus(std::optional<url::Url> target) {
  platform::post_to_main_thread([weak = weak_from_this(), target = std::move(target)] {
    if (auto self = weak.lock()) self->focus_now(target);
  });
}

void Shell::focus_now(const std::optional<url::Url>& target) {
  platform::assert_main_thread();
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_.get()));
  gtk_window_deiconify(window_.get());
  gtk_window_present(window_.get());
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  if (target) webkit_web_view_load_uri(view_.get(), target->href().c_str());
}

bool Shell::open_external(std::string_view uri) { return platform::open_uri(uri); }

void Shell::handle_deep_link(std::string_view text) {
  if (std::optional<url::Url> target = policy::deep_link(text, config_.hosts)) {
    state_->pending_target.with([&](std::optional<url::Url>& kept) { kept = *target; });
    focus(std::move(target));
    return;
  }
  if (!signin::parse_callback(text)) return;
  handle_sign_in_callback(text);
}

void Shell::second_launch(const std::vector<std::string>& args) {
  focus(std::nullopt);
  bool inspect = false;
  for (const std::string& arg : args) {
    handle_deep_link(arg);
    inspect = inspect || arg == kInspectWindow;
  }
  if (inspect) inspect_window();
}

void Shell::print() { static_cast<void>(desktop_print()); }

// Seams. The notification centre, its click task, action hook and posting, the sign-in
// callback and card, and the update check are built by later work; until then each does
// nothing (and nothing is posted).
void Shell::wire_notification_centre() {}
void Shell::start_click_task() {}
void Shell::register_notification_action_hook() {}
void Shell::handle_sign_in_callback(std::string_view) {}
void Shell::show_sign_in_card(state::SignInCard) {}
void Shell::dismiss_sign_in() {}
bool Shell::post_notification(std::string_view, std::string_view, std::string_view) {
  return false;
}
void Shell::check_updates(bool) {}
void Shell::start_notification_task() {}

}  // namespace kestrin::app
