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
// Main thread; the checks run on workers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/steps.h"
#include "app/window_host.h"
#include "state/runtime_state.h"

namespace kestrin::app {

struct StartupNavigationDeps {
  std::shared_ptr<state::RuntimeState> state;
  Steps steps;
  // The reachability check of the service (blocking; a worker).
  std::function<bool()> reachable;
  // The app origin's root, where the window goes when no deep-link target is kept.
  std::string app_root;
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
  // Later answers change nothing. Idempotent.
  void shutdown();

 private:
  void checked(bool reachable);
  void navigate();

  StartupNavigationDeps deps_;
  // Main thread only.
  std::weak_ptr<WindowHost> window_;
  bool attached_ = false;
  bool finished_ = false;
  bool stopped_ = false;
  std::optional<bool> reachable_;  // the start-up check's answer, once it came
  std::vector<std::function<void()>> when_finished_;
};

}  // namespace kestrin::app
