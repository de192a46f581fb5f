// The background work that keeps the window in step with the service: first the start-up
// navigation (the window leaves the offline page once the service answers, for a kept deep-link
// target or the app origin), then the automatic update check, then the feed poller.
//
// Nothing here parks a worker: the reachability check runs as one pool task, and what follows
// goes back to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window_host.h"
#include "runtime/thread_pool.h"
#include "state/runtime_state.h"

namespace kestrin::app {

struct FeedPollerDeps {
  std::shared_ptr<state::RuntimeState> state;
  runtime::ThreadPool* pool = nullptr;
  // The reachability check of the service (blocking; a worker).
  std::function<bool()> reachable;
  // The app origin's root, where the window goes when no deep-link target is kept.
  std::string app_root;
  // The automatic update check (main thread).
  std::function<void()> check_updates;
};

class FeedPoller : public std::enable_shared_from_this<FeedPoller> {
 public:
  explicit FeedPoller(FeedPollerDeps deps);
  FeedPoller(const FeedPoller&) = delete;
  FeedPoller& operator=(const FeedPoller&) = delete;

  // Starts the background work; in self-check mode there is none. The reachability check starts
  // at once, before the window exists; what it leads to waits for attach(). Main thread.
  void start();
  // The window exists and the saved state is loaded: the start-up navigation (and what follows
  // it) may run. Main thread.
  void attach(std::weak_ptr<WindowHost> window);
  // Stops what is pending. Idempotent.
  void shutdown();

 private:
  void startup_checked(bool reachable);
  void startup_navigation();

  FeedPollerDeps deps_;
  std::weak_ptr<WindowHost> window_;
  bool attached_ = false;
  std::optional<bool> reachable_;  // the start-up check's answer, once it came
  bool stopped_ = false;
};

}  // namespace kestrin::app
