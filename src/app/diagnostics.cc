// Printing, the window inspection, the title hook and self-check mode's notification task.
#include "app/diagnostics.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/shell.h"
#include "base/files.h"
#include "platform/data_dir.h"
#include "platform/main_thread.h"
#include "policy/shell_rules.h"

namespace kestrin::app {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kNotOpen = "Kestrin is not open.";
constexpr std::string_view kPrintNotOpened = "Print could not be opened.";
constexpr std::string_view kInspectReportFile = "desktop-smoke-inspect.json";
constexpr std::string_view kPageReportFile = "desktop-smoke-dom.json";
// The longest title the web view reports whole, in characters.
constexpr glong kReportedTitleLimit = 1000;
constexpr auto kSelfCheckDelay = std::chrono::seconds(10);
constexpr std::string_view kSelfCheckNotificationId = "smoke-test";
constexpr std::string_view kSelfCheckTitle = "Kestrin test";
constexpr std::string_view kSelfCheckBody = "Click to return to the local desktop check.";

Json point_json(const WindowReport::Point& p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(const WindowReport::Size& s) {
  return Json{{"height", s.height}, {"width", s.width}};
}

template <typename T, typename F>
Json or_null(const std::optional<T>& value, F&& to_json) {
  return value ? to_json(*value) : Json(nullptr);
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

void write_smoke_line(std::string_view text) {
  std::string line = "SMOKE ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string window_report_json(const WindowReport& report) {
  if (!report.present) return Json{{"present", false}}.dump();
  Json monitors = nullptr;
  if (report.monitors) {
    monitors = Json::array();
    for (const WindowReport::Monitor& m : *report.monitors) {
      monitors.push_back(Json{{"position", point_json(m.position)}, {"size", size_json(m.size)}});
    }
  }
  // nlohmann's objects keep their keys sorted, which is the byte order for these ASCII keys.
  const Json json{
      {"menus", or_null(report.menus, [](std::uint64_t n) { return Json(n); })},
      {"minimized", or_null(report.minimized, [](bool b) { return Json(b); })},
      {"monitors", std::move(monitors)},
      {"position", or_null(report.position, point_json)},
      {"present", true},
      {"size", or_null(report.size, size_json)},
      {"userAgentRegistered", report.user_agent_registered},
      {"visible", or_null(report.visible, [](bool b) { return Json(b); })},
  };
  return json.dump();
}

Result<void, std::string> Shell::desktop_print() {
  platform::assert_main_thread();
  if (!window_ || !view_) return Err{std::string(kNotOpen)};
  // One dialog at a time: a page asking again while it is open gets the same dialog.
  if (print_dialog_open_) {
    gtk_window_present(window_.get());
    return {};
  }
  auto operation =
      platform::GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view_.get()));
  if (!operation) return Err{std::string(kPrintNotOpened)};
  print_dialog_open_ = true;
  // The dialog runs a loop of its own until it is closed; it opens from a source of its own so
  // that the shell's other main-thread work goes on meanwhile, and the command answers at once.
  struct Request {
    platform::GObjectPtr<WebKitPrintOperation> operation;
    platform::GObjectPtr<GtkWindow> parent;
    std::weak_ptr<Shell> shell;
  };
  auto* request =
      new Request{std::move(operation), platform::GObjectPtr<GtkWindow>::retain(window_.get()),
                  weak_from_this()};
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Request*>(data);
        webkit_print_operation_run_dialog(r->operation.get(), r->parent.get());
        if (auto shell = r->shell.lock()) shell->print_dialog_open_ = false;
        return G_SOURCE_REMOVE;
      },
      request, [](gpointer data) { delete static_cast<Request*>(data); });
  return {};
}

void Shell::inspect_window() {
  platform::assert_main_thread();
  state_->inspect_pending.store(true);
  WindowReport report;
  if (window_ && view_) {
    // The page answers through its title (title_hook); a script that cannot start is ignored.
    const std::string script(policy::kInspectionScript);
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    report.present = true;
    report.user_agent_registered =
        state_->user_agent.with([](const std::string& agent) { return !agent.empty(); });
    if (GMenuModel* menu = gtk_application_get_menubar(app_)) {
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
  }
  const std::string folder = platform::data_dir(config_.app_id);
  if (folder.empty()) return;
  static_cast<void>(files::write_file(folder + "/" + std::string(kInspectReportFile),
                                      window_report_json(report)));
}

void Shell::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  const char* title = webkit_web_view_get_title(view);
  const std::string_view text = title ? title : "";
  // The web view cuts the titles it reports to 1000 characters. A page report that long may
  // have been cut, so its full text is read from the page.
  if (text.starts_with(policy::kInspectTitlePrefix) &&
      g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) >= kReportedTitleLimit) {
    auto* shell = static_cast<Shell*>(self);
    auto* weak = new std::weak_ptr<Shell>(shell->weak_from_this());
    webkit_web_view_evaluate_javascript(
        view, "document.title", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<std::weak_ptr<Shell>> owner(
              static_cast<std::weak_ptr<Shell>*>(data));
          platform::GErrorPtr error;
          auto value =
              platform::GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
                  WEBKIT_WEB_VIEW(source), result, error.out()));
          const std::shared_ptr<Shell> live = owner->lock();
          if (!live || !value || !jsc_value_is_string(value.get())) return;
          platform::GCharPtr full(jsc_value_to_string(value.get()));
          live->title_hook(full.view());
        },
        weak);
    return;
  }
  static_cast<Shell*>(self)->title_hook(text);
}

void Shell::title_hook(std::string_view title) {
  platform::assert_main_thread();
  // 1. A page report, written only for a pending inspection (one report per inspection).
  if (const std::optional<std::string_view> page_report = policy::page_report_in_title(title)) {
    if (state_->inspect_pending.exchange(false)) {
      const std::string folder = platform::data_dir(config_.app_id);
      if (!folder.empty()) {
        static_cast<void>(
            files::write_file(folder + "/" + std::string(kPageReportFile), *page_report));
      }
    }
  }
  // 2. The self-check fixture has loaded.
  if (state_->smoke_test && title == policy::kSmokeReadyTitle) {
    write_smoke_line("local-fixture-loaded");
    start_self_check_task();
  }
}

void Shell::start_self_check_task() {
  // The window comes forward, and ten seconds later a notification is posted that brings it
  // back once hidden, when notifications are allowed.
  focus(std::nullopt);
  timers_.after(
      kSelfCheckDelay, [weak = weak_from_this(), allowed = state_->notifications_allowed] {
        if (!allowed->load()) {
          write_smoke_line("notification-permission-not-granted");
          return;
        }
        platform::post_to_main_thread([weak] {
          auto self = weak.lock();
          if (!self) return;
          if (!self->post_notification(kSelfCheckNotificationId, kSelfCheckTitle, kSelfCheckBody)) {
            return;
          }
          write_smoke_line("native-notification-submitted");
          if (self->window_) {
            gtk_widget_hide(GTK_WIDGET(self->window_.get()));
            write_smoke_line("window-hidden");
          }
        });
      });
}

}  // namespace kestrin::app
