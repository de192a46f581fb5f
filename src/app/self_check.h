// Self-check mode and the window inspection.
//
// In self-check mode the window shows the packaged fixture page, and each time its title says
// the fixture is ready the shell writes "SMOKE local-fixture-loaded" and starts a notification
// task: the window comes forward, and ten seconds later a notification is posted that brings
// it back once hidden (or a line says notifications are not allowed).
//
// A window inspection (a later launch with --inspect-window) writes the window report to
// desktop-smoke-inspect.json and asks the page for its report, which arrives through the title
// and is written to desktop-smoke-dom.json, once per inspection.
//
// Main thread only, but for the notification task's timer, which posts back to it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/diagnostics.h"
#include "app/window_host.h"
#include "runtime/timers.h"
#include "state/runtime_state.h"

namespace kestrin::app {

struct SelfCheckDeps {
  std::shared_ptr<state::RuntimeState> state;
  runtime::Timers* timers = nullptr;
  std::weak_ptr<WindowHost> window;
  // The window as the window system sees it (present false when there is none).
  std::function<WindowReport()> window_report;
  // Posts a native notification; false when it could not be posted.
  std::function<bool(std::string_view id, std::string_view title, std::string_view body)> notify;
  std::string data_dir;
  // Writes one "SMOKE " checkpoint line (standard output).
  std::function<void(std::string_view text)> smoke_line = write_smoke_line;
  // From the fixture's load to the self-check notification.
  std::chrono::milliseconds notification_delay = std::chrono::seconds(10);
};

class SelfCheck : public std::enable_shared_from_this<SelfCheck> {
 public:
  explicit SelfCheck(SelfCheckDeps deps);
  ~SelfCheck();
  SelfCheck(const SelfCheck&) = delete;
  SelfCheck& operator=(const SelfCheck&) = delete;

  // The page's title changed (the whole title).
  void title_changed(std::string_view title);
  // A window inspection was asked for.
  void inspect_window();
  // Cancels the pending notification tasks. Idempotent.
  void shutdown();

 private:
  void start_notification_task();
  void notification_due();

  SelfCheckDeps deps_;
  std::vector<runtime::TimerId> timers_;
};

}  // namespace kestrin::app
