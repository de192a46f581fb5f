/*
 * Turns the page's title changes into two things: a report file for an inspection that is waiting,
 * and, in self-check mode, a delayed task that posts a notification and hides the window.
 * inspect_window() and title_changed() meet only through the shared inspect_pending flag: the
 * first raises it and starts a script, the second lowers it when the report comes back. An empty
 * data_dir turns off the files but not the checkpoint lines.
 */
#include "app/self_check.h"

#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "feed/notification_id.h"
#include "platform/main_thread.h"
#include "policy/shell_rules.h"

namespace kestrin::app {
namespace {

constexpr std::string_view kInspectReportFile = "desktop-smoke-inspect.json";
constexpr std::string_view kPageReportFile = "desktop-smoke-dom.json";
constexpr std::string_view kNotificationTitle = "Kestrin test";
constexpr std::string_view kNotificationBody = "Click to return to the local desktop check.";

}  // namespace

SelfCheck::SelfCheck(SelfCheckDeps deps) : deps_(std::move(deps)) {}

SelfCheck::~SelfCheck() { shutdown(); }

// The destructor calls this again; the cleared list leaves that second run nothing to cancel.
void SelfCheck::shutdown() {
  for (const runtime::TimerId id : timers_) deps_.timers->cancel(id);
  timers_.clear();
}

void SelfCheck::title_changed(std::string_view title) {
  platform::assert_main_thread();
  // 1. A page report, written only for a pending inspection (one report per inspection).
  if (const std::optional<std::string_view> page_report = policy::page_report_in_title(title)) {
    // The exchange reads and clears the flag in one step, so a second report finds false and is
    // dropped. It comes first in the condition, so the inspection is used up even when there is no
    // folder to write to.
    if (deps_.state->inspect_pending.exchange(false) && !deps_.data_dir.empty()) {
      const std::string path = deps_.data_dir + "/" + std::string(kPageReportFile);
      if (!files::write_file(path, *page_report))
        log::warning("self-check: the page report was not written");
    }
  }
  // 2. The self-check fixture has loaded.
  if (deps_.state->smoke_test && title == policy::kSmokeReadyTitle) {
    deps_.smoke_line("local-fixture-loaded");
    start_notification_task();
  }
}

void SelfCheck::inspect_window() {
  platform::assert_main_thread();
  // Raised before the script starts, so that a report which comes at once already finds its
  // inspection pending.
  deps_.state->inspect_pending.store(true);
  // The page answers through its title (title_changed); a script that cannot start is ignored.
  if (const std::shared_ptr<WindowHost> window = deps_.window.lock()) {
    window->run_script(policy::kInspectionScript);
  }
  const WindowReport report = deps_.window_report();
  if (deps_.data_dir.empty()) return;
  const std::string path = deps_.data_dir + "/" + std::string(kInspectReportFile);
  if (!files::write_file(path, window_report_json(report))) {
    log::warning("self-check: the window report was not written");
  }
}

void SelfCheck::start_notification_task() {
  // The window comes forward, and ten seconds later a notification is posted that brings it
  // back once hidden, when notifications are allowed.
  if (const std::shared_ptr<WindowHost> window = deps_.window.lock()) window->focus(std::nullopt);
  const std::optional<runtime::TimerId> id =
      deps_.timers->after(deps_.notification_delay, [weak = weak_from_this()] {
        platform::post_to_main_thread(weak, [](SelfCheck& self) { self.notification_due(); });
      });
  if (id) timers_.push_back(*id);
}

void SelfCheck::notification_due() {
  if (!deps_.state->notifications_allowed->load()) {
    deps_.smoke_line("notification-permission-not-granted");
    return;
  }
  // The window hides only after a successful post, since the notification's click is what brings
  // it back. When the post fails it stays visible and no further line is written.
  if (!deps_.notify(feed::kSelfCheckNotificationId, kNotificationTitle, kNotificationBody)) return;
  deps_.smoke_line("native-notification-submitted");
  if (const std::shared_ptr<WindowHost> window = deps_.window.lock()) {
    window->hide();
    deps_.smoke_line("window-hidden");
  }
}

}  // namespace kestrin::app
