#include "app/main_window.h"

#include <glib.h>

#include <utility>

#include "base/log.h"
#include "platform/asset_server.h"
#include "platform/main_thread.h"
#include "platform/opener.h"
#include "platform/page_scripts.h"
#include "platform/rendering.h"
#include "policy/desktop_files.h"
#include "policy/shell_rules.h"

namespace kestrin::app {
namespace {

using platform::GObjectPtr;

// How long a load waits for the first page to commit, at most.
constexpr guint kFirstPagePatienceMs = 3000;

// The longest title the web view reports whole, in characters.
constexpr glong kReportedTitleLimit = 1000;

void smoke_line(std::string_view what, std::string_view uri) {
  std::string text(what);
  text += ' ';
  text += uri;
  write_smoke_line(text);
}

std::string_view request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? std::string_view(uri) : std::string_view();
}

// data: and blob: addresses, whose navigations may turn into downloads.
bool decided_at_response(const std::optional<url::Url>& target) {
  return target && policy::may_become_download(*target);
}

// Page scripts may use the clipboard on app pages and the packaged pages only.
bool may_use_clipboard(std::string_view uri, const policy::Hosts& hosts) {
  return policy::page_capability(uri, hosts) != policy::Capability::kNone;
}

// Physical pixels from GDK's logical ones.
WindowReport::Point physical_point(int x, int y, int scale) {
  return {static_cast<std::int64_t>(x) * scale, static_cast<std::int64_t>(y) * scale};
}
WindowReport::Size physical_size(int width, int height, int scale) {
  return {static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(scale),
          static_cast<std::uint64_t>(std::max(height, 0)) * static_cast<std::uint64_t>(scale)};
}

std::optional<std::vector<WindowReport::Monitor>> list_monitors(GdkDisplay* display) {
  if (!display) return std::nullopt;
  std::vector<WindowReport::Monitor> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    monitors.push_back(
        {physical_point(area.x, area.y, scale), physical_size(area.width, area.height, scale)});
  }
  return monitors;
}

}  // namespace

Result<std::shared_ptr<MainWindow>, std::string> MainWindow::create(
    GtkApplication* app, std::shared_ptr<state::RuntimeState> state, runtime::ThreadPool& pool,
    MainWindowConfig config, MainWindowEvents events) {
  platform::assert_main_thread();
  std::shared_ptr<MainWindow> window(
      new MainWindow(std::move(state), std::move(config), std::move(events)));
  KESTRIN_RETURN_IF_ERROR(window->build(app, pool));
  return window;
}

MainWindow::MainWindow(std::shared_ptr<state::RuntimeState> state, MainWindowConfig config,
                       MainWindowEvents events)
    : state_(std::move(state)), config_(std::move(config)), events_(std::move(events)) {}

MainWindow::~MainWindow() { shutdown(); }

Result<void, std::string> MainWindow::build(GtkApplication* app, runtime::ThreadPool& pool) {
  // One web context and one content manager, both the program's own; web data under the data
  // folder, the cache under the user's cache folder.
  const std::string web_data_dir = config_.data_dir + "/web";
  platform::GCharPtr cache_dir(
      g_build_filename(g_get_user_cache_dir(), config_.app_id.c_str(), "web", nullptr));
  auto website_data = GObjectPtr<WebKitWebsiteDataManager>::adopt(
      webkit_website_data_manager_new("base-data-directory", web_data_dir.c_str(),
                                      "base-cache-directory", cache_dir.get(), nullptr));
  const std::string cookies = web_data_dir + "/cookies.sqlite";
  WebKitCookieManager* cookie_manager =
      webkit_website_data_manager_get_cookie_manager(website_data.get());
  webkit_cookie_manager_set_persistent_storage(cookie_manager, cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  cookie_store_ = std::make_shared<platform::CookieStore>(cookie_manager);
  web_context_ = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(website_data.get()));
  KESTRIN_RETURN_IF_ERROR(platform::install_asset_scheme(web_context_.get(), config_.hosts.app));

  content_manager_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto channel = platform::CommandChannel::create(content_manager_.get(), config_.hosts, pool);
  if (!channel) return Err{channel.error()};
  channel_ = std::move(channel).value();
  // The page bridge, the same text as the packaged bridge.js; it stays inactive on every page
  // outside the app origin.
  if (const std::optional<std::string> bridge = platform::packaged_file("bridge.js")) {
    platform::add_top_frame_script(content_manager_.get(), *bridge);
  }

  // Script access to the clipboard follows the page (set as each page loads); keyboard and menu
  // copy and paste work everywhere.
  settings_ = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_javascript_can_access_clipboard(settings_.get(), FALSE);
  // Where GL is drawn in software, composited rendering costs a core for every animation frame,
  // and the overlay scrollbars' fade a repaint of both processes for each of its frames.
  platform::choose_rendering(settings_.get(), gdk_display_get_default());

  view_ = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                   content_manager_.get(), "settings", settings_.get(), nullptr)));
  GtkWidget* window = gtk_application_window_new(app);
  if (!window || !view_) return Err{std::string("the main window could not be created")};
  window_ = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(window));
  gtk_window_set_title(window_.get(), "Kestrin");
  GdkGeometry minimum{};
  minimum.min_width = policy::kMinWindowWidth;
  minimum.min_height = policy::kMinWindowHeight;
  gtk_window_set_geometry_hints(window_.get(), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  window_state_ =
      std::make_unique<WindowStateStore>(config_.data_dir + "/" + WindowStateStore::kFileName);
  window_state_->restore(window_.get());
  // The find bar above the web view, which takes the rest of the window.
  find_bar_ = std::make_unique<FindBar>(view_.get());
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(column), find_bar_->widget());
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_.get()), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_.get()), column);

  channel_->attach(view_.get());
  dialogs_ = std::make_unique<PageDialogs>(view_.get(), window_.get(), config_.hosts);
  connect_hooks();
  window_state_->watch(window_.get());
  webkit_web_view_load_uri(
      view_.get(), platform::asset_uri(state_->smoke_test ? "smoke.html" : "index.html").c_str());
  return {};
}

void MainWindow::connect_hooks() {
  WebKitWebView* view = view_.get();
  // Navigation and new-window requests both arrive as policy decisions; window.open() without a
  // policy decision arrives as "create".
  signals_.emplace_back(view, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  signals_.emplace_back(view, "create", G_CALLBACK(&MainWindow::on_create), this);
  signals_.emplace_back(view, "permission-request", G_CALLBACK(&MainWindow::on_permission_request),
                        this);
  signals_.emplace_back(view, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
  signals_.emplace_back(view, "load-failed", G_CALLBACK(&MainWindow::on_load_failed), this);
  signals_.emplace_back(view, "web-process-terminated",
                        G_CALLBACK(&MainWindow::on_web_process_terminated), this);
  signals_.emplace_back(view, "notify::title", G_CALLBACK(&MainWindow::on_title_changed), this);
  signals_.emplace_back(view, "print", G_CALLBACK(&MainWindow::on_print), this);
  signals_.emplace_back(window_.get(), "delete-event", G_CALLBACK(&MainWindow::on_delete_event),
                        this);
}

void MainWindow::show() {
  platform::assert_main_thread();
  if (!window_) return;
  gtk_widget_show_all(GTK_WIDGET(window_.get()));
  gtk_window_present(window_.get());
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void MainWindow::close_dialogs() {
  platform::assert_main_thread();
  if (dialogs_) dialogs_->close_open();
  if (!window_) return;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* toplevel = GTK_WINDOW(item->data);
    if (GTK_IS_DIALOG(toplevel) && gtk_window_get_transient_for(toplevel) == window_.get()) {
      gtk_dialog_response(GTK_DIALOG(toplevel), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(toplevels);
}

void MainWindow::shutdown() {
  platform::assert_main_thread();
  if (deferred_timeout_ != 0) g_source_remove(std::exchange(deferred_timeout_, 0));
  signals_.clear();
  if (cookie_store_) cookie_store_->shutdown();
  if (dialogs_) dialogs_->shutdown();
  find_bar_.reset();
  window_state_.reset();
  channel_.reset();
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
    window_.reset();
  }
  view_.reset();
}

void MainWindow::load(const std::string& uri) {
  if (!view_) return;
  if (!first_page_committed_) {
    // The first page is still on its way (the web process is starting): this load follows
    // once it has committed, or after a short while at the latest.
    deferred_load_ = uri;
    if (deferred_timeout_ == 0) {
      deferred_timeout_ = g_timeout_add(
          kFirstPagePatienceMs,
          [](gpointer self) -> gboolean {
            auto* window = static_cast<MainWindow*>(self);
            window->deferred_timeout_ = 0;
            window->first_page_done();
            return G_SOURCE_REMOVE;
          },
          this);
    }
    return;
  }
  // Nothing a page shows may hold up the shell's own navigation.
  if (dialogs_) dialogs_->shell_navigation();
  webkit_web_view_load_uri(view_.get(), uri.c_str());
}

void MainWindow::first_page_done() {
  if (first_page_committed_) return;
  first_page_committed_ = true;
  if (deferred_timeout_ != 0) g_source_remove(std::exchange(deferred_timeout_, 0));
  if (std::optional<std::string> next = std::exchange(deferred_load_, std::nullopt)) load(*next);
}

void MainWindow::focus(const std::optional<url::Url>& target) { focus_with_token(target, {}); }

void MainWindow::open(const url::Url& target) {
  platform::assert_main_thread();
  if (!window_) return;
  load(target.href());
}

bool MainWindow::showing_offline_page() const {
  return address() == platform::asset_uri("index.html");
}

void MainWindow::focus_with_token(const std::optional<url::Url>& target,
                                  std::string_view activation_token) {
  platform::assert_main_thread();
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_.get()));
  gtk_window_deiconify(window_.get());
  // Once the window is shown (GTK drops a token given to a hidden window when it maps it),
  // before it asks to come forward: GTK hands the token to the compositor (Wayland's
  // activation) or sets it as the window's _NET_STARTUP_ID (X11), which the window manager's
  // focus rules read.
  if (policy::usable_activation_token(activation_token)) {
    gtk_window_set_startup_id(window_.get(), std::string(activation_token).c_str());
  }
  gtk_window_present(window_.get());
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  if (target) load(target->href());
}

void MainWindow::show_offline_page() {
  platform::assert_main_thread();
  if (!window_) return;
  load(platform::asset_uri("index.html"));
}

std::optional<std::string> MainWindow::address() const {
  platform::assert_main_thread();
  // The committed document's, not the view's address, which already names a page still loading.
  if (!channel_ || channel_->committed_address().empty()) return std::nullopt;
  return channel_->committed_address();
}

void MainWindow::run_script(std::string_view script) {
  platform::assert_main_thread();
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void MainWindow::hide() {
  platform::assert_main_thread();
  if (window_) gtk_widget_hide(GTK_WIDGET(window_.get()));
}

Result<void, std::string> MainWindow::print() {
  platform::assert_main_thread();
  if (!view_) return Err{std::string("Kestrin is not open.")};
  auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view_.get()));
  if (!operation) return Err{std::string("Print could not be opened.")};
  run_print_dialog(std::move(operation));
  return {};
}

void MainWindow::run_print_dialog(GObjectPtr<WebKitPrintOperation> operation) {
  // One dialog at a time, whoever asks (the menu, the page's command, a frame's own print()).
  if (print_dialog_open_) {
    gtk_window_present(window_.get());
    return;
  }
  print_dialog_open_ = true;
  // The dialog runs a loop of its own until it is closed; it opens from a source of its own so
  // that the caller returns at once and the shell's other main-thread work goes on meanwhile.
  struct Request {
    GObjectPtr<WebKitPrintOperation> operation;
    GObjectPtr<GtkWindow> parent;
    std::weak_ptr<MainWindow> window;
  };
  auto* request = new Request{std::move(operation), GObjectPtr<GtkWindow>::retain(window_.get()),
                              weak_from_this()};
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Request*>(data);
        webkit_print_operation_run_dialog(r->operation.get(), r->parent.get());
        if (auto window = r->window.lock()) window->print_dialog_open_ = false;
        return G_SOURCE_REMOVE;
      },
      request, [](gpointer data) { delete static_cast<Request*>(data); });
}

void MainWindow::set_script_clipboard(bool allowed) {
  if (static_cast<bool>(webkit_settings_get_javascript_can_access_clipboard(settings_.get())) ==
      allowed) {
    return;
  }
  webkit_settings_set_javascript_can_access_clipboard(settings_.get(), allowed ? TRUE : FALSE);
}

WindowReport MainWindow::report(GtkApplication* app) const {
  platform::assert_main_thread();
  WindowReport report;
  if (!window_) return report;
  report.present = true;
  report.user_agent_registered =
      state_->user_agent.with([](const std::string& agent) { return !agent.empty(); });
  if (GMenuModel* menu = gtk_application_get_menubar(app)) {
    report.menus = static_cast<std::uint64_t>(g_menu_model_get_n_items(menu));
  }
  GtkWidget* widget = GTK_WIDGET(window_.get());
  report.visible = gtk_widget_get_visible(widget) != FALSE;
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    const int scale = gdk_window_get_scale_factor(gdk);
    report.minimized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    report.position = physical_point(frame.x, frame.y, scale);
    report.size = physical_size(frame.width, frame.height, scale);
  }
  report.monitors = list_monitors(gtk_widget_get_display(widget));
  return report;
}

// ---- Hooks ----

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string_view uri = request_uri(action);
      const std::optional<url::Url> target = url::Url::parse(uri);
      // A data: or blob: link with a download attribute arrives here before it is a download,
      // looking like any other link, and becomes one only when let through. So these addresses
      // are decided when their response arrives: a download never gets that far, and the load
      // of anything else is cancelled there.
      if (decided_at_response(target) || self->navigation_hook(uri, target)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      self->new_window_hook(request_uri(action));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      WebKitURIResponse* response =
          webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
      const std::optional<url::Url> target = uri ? url::Url::parse(uri) : std::nullopt;
      if (decided_at_response(target)) {
        // Cancelled, with its self-check line.
        static_cast<void>(self->navigation_hook(uri, target));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // WebKit's own answer: show what it can show, download attachments and the rest.
      return FALSE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  static_cast<MainWindow*>(data)->new_window_hook(request_uri(action));
  return nullptr;  // never a second window
}

bool MainWindow::navigation_hook(std::string_view uri, const std::optional<url::Url>& target) {
  // An address that does not parse is not loaded either.
  if (target && policy::navigation_decision(*target, config_.hosts) == policy::Navigation::kAllow) {
    return true;
  }
  if (target && state_->smoke_test) smoke_line("blocked-external-navigation", uri);
  return false;
}

void MainWindow::new_window_hook(std::string_view uri) {
  if (state_->smoke_test) smoke_line("new-window-request", uri);
  std::optional<url::Url> target = url::Url::parse(uri);
  if (!target) return;
  switch (policy::new_window_decision(*target, config_.hosts)) {
    case policy::NewWindow::kRefuse:
      return;
    case policy::NewWindow::kLoadInWindow:
      focus(target);
      return;
    case policy::NewWindow::kOpenExternal:
      // A failing opener is ignored: the user sees nothing happen.
      if (!platform::open_uri(std::string(uri)))
        log::debug("window: new window: the opener failed");
      return;
  }
}

gboolean MainWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                           gpointer) {
  // Every device permission is refused, without asking the user.
  webkit_permission_request_deny(request);
  return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string_view address = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->state_->load_started.with([](std::optional<state::RuntimeState::Instant>& started) {
        started = std::chrono::steady_clock::now();
      });
      [[fallthrough]];
    case WEBKIT_LOAD_REDIRECTED:
      // A page that may not use the clipboard loses it before its document exists.
      if (!may_use_clipboard(address, self->config_.hosts)) self->set_script_clipboard(false);
      return;
    case WEBKIT_LOAD_COMMITTED:
      self->set_script_clipboard(may_use_clipboard(address, self->config_.hosts));
      self->dialogs_->document_committed();
      self->first_page_done();
      return;
    case WEBKIT_LOAD_FINISHED:
      self->state_->load_started.with(
          [](std::optional<state::RuntimeState::Instant>& started) { started.reset(); });
      self->first_page_done();
      if (self->events_.page_loaded) self->events_.page_loaded();
      return;
  }
}

gboolean MainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                    gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // A load replaced by a newer one is cancelled; the newer one is still on its way.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    self->dialogs_->load_failed();
  }
  return FALSE;  // WebKit's own error page
}

void MainWindow::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  log::warning("window: the web process ended (reason ", static_cast<int>(reason), ")");
  const auto now = std::chrono::steady_clock::now();
  const bool again = self->last_crash_ && now - *self->last_crash_ < kCrashLoopWindow;
  self->last_crash_ = now;
  if (!again) {
    // The page's process crashed, ran out of memory or was ended: load the page again.
    webkit_web_view_reload(view);
    return;
  }
  // It ended again soon after: the page would only take it down once more. The offline page
  // instead, out of full screen, where the user can retry.
  if (self->window_) gtk_window_unfullscreen(self->window_.get());
  self->show_offline_page();
}

gboolean MainWindow::on_delete_event(GtkWidget* window, GdkEvent*, gpointer) {
  // Closing only hides the window; the program runs on and focus() brings it back.
  gtk_widget_hide(window);
  return TRUE;
}

gboolean MainWindow::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  // Every print request, a frame's own print() included, goes through the one dialog.
  static_cast<MainWindow*>(data)->run_print_dialog(
      GObjectPtr<WebKitPrintOperation>::retain(operation));
  return TRUE;
}

void MainWindow::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->events_.title_changed) return;
  const char* title = webkit_web_view_get_title(view);
  const std::string_view text = title ? title : "";
  // The web view cuts the titles it reports to 1000 characters. A page report that long may
  // have been cut, so its full text is read from the page.
  if (text.starts_with(policy::kInspectTitlePrefix) &&
      g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) >= kReportedTitleLimit) {
    auto* weak = new std::weak_ptr<MainWindow>(self->weak_from_this());
    webkit_web_view_evaluate_javascript(
        view, "document.title", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer owner) {
          const std::unique_ptr<std::weak_ptr<MainWindow>> window(
              static_cast<std::weak_ptr<MainWindow>*>(owner));
          platform::GErrorPtr error;
          auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
              WEBKIT_WEB_VIEW(source), result, error.out()));
          const std::shared_ptr<MainWindow> live = window->lock();
          if (!live || !value || !jsc_value_is_string(value.get())) return;
          platform::GCharPtr full(jsc_value_to_string(value.get()));
          if (live->events_.title_changed) live->events_.title_changed(full.view());
        },
        weak);
    return;
  }
  self->events_.title_changed(text);
}

}  // namespace kestrin::app
