// The start-up navigation: the window starts on the packaged offline page and leaves it once the
// service answers, for a kept deep-link target (pending_target) or the app origin. The
// reachability check starts with the program, before the window exists; what it leads to waits
// until the window is there and the saved state is loaded (attach). Once the navigation is over,
// whatever the check found, the parts that wait for it start (when_finished): the automatic
// update check, then the feed poller.
//
// The offline page's Retry runs the same check on demand (retry): when the service answers, the
// window goes to the app origin.
//
// While the window shows the offline page, the program also looks again on its own when the
// network comes back or the machine wakes (network_changed, resumed): at once but never within
// 5 s of the last check, and again after growing waits while the service still does not answer
// (policy/reconnect.h). Once it answers, the window leaves the offline page for the kept target
// or the app origin, as at start, without being brought forward.
//
// Main thread; the checks run on workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/steps.h"
#include "app/window_host.h"
#include "runtime/timers.h"
#include "state/runtime_state.h"

namespace kestrin::app {

struct StartupNavigationDeps {
  std::shared_ptr<state::RuntimeState> state;
  Steps steps;
  // The reachability check of the service (blocking; a worker).
  std::function<bool()> reachable;
  // The app origin's root, where the window goes when no deep-link target is kept.
  std::string app_root;
  // The waits between the checks of a reconnection; none in tests that do not reconnect.
  runtime::Timers* timers = nullptr;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

class StartupNavigation : public std::enable_shared_from_this<StartupNavigation> {
 public:
  explicit StartupNavigation(StartupNavigationDeps deps);
  StartupNavigation(const StartupNavigation&) = delete;
  StartupNavigation& operator=(const StartupNavigation&) = delete;

  // Starts the check; in self-check mode there is no start-up navigation at all.
  void start();
  // The window exists and the saved state is loaded: the navigation may run.
  void attach(std::weak_ptr<WindowHost> window);
  // `next` runs once the start-up navigation is over (in the order given).
  void when_finished(std::function<void()> next);
  // The offline page's Retry: checks again; when the service answers, the window goes to the
  // app origin (a kept target is left for the start-up navigation). `done` gets the answer.
  void retry(std::function<void(bool reachable)> done);
  // The network came back, or the machine woke: while the offline page shows, the service is
  // asked again (a reconnection).
  void network_changed();
  void resumed() { network_changed(); }
  // Later answers change nothing, and no reconnection check is left waiting. Idempotent.
  void shutdown();

 private:
  void checked(bool reachable);
  void navigate();
  // The reconnection's checks.
  bool offline() const;
  void schedule_recheck(std::chrono::steady_clock::duration delay);
  void recheck();
  void rechecked(bool reachable);

  StartupNavigationDeps deps_;
  // Main thread only.
  std::weak_ptr<WindowHost> window_;
  bool attached_ = false;
  bool finished_ = false;
  bool stopped_ = false;
  std::optional<bool> reachable_;  // the start-up check's answer, once it came
  std::vector<std::function<void()>> when_finished_;
  // The reconnection: a check waiting for its time, or one under way; the start of the last
  // check; the checks in a row the service did not answer.
  std::optional<runtime::TimerId> recheck_timer_;
  bool rechecking_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_check_;
  std::uint32_t unanswered_ = 0;
};

}  // namespace kestrin::app
