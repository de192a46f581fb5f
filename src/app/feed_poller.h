// The background work that keeps the window in step with the service: first the start-up
// navigation (the window leaves the offline page once the service answers, for a kept deep-link
// target or the app origin), then the automatic update check, then the feed poller: a poll cycle
// at once, then every 60 s or as soon as feed_wake is signalled, each followed by the page-load
// watchdog.
//
// Nothing here parks a worker: each cycle is one pool task, the wait between cycles is a timer,
// and feed_wake starts the next cycle through its observer. The cycle's task and the timer hold
// the poller; the shell keeps it until the workers and the timers have stopped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/feed_cycle.h"
#include "app/window_host.h"
#include "http/client.h"
#include "runtime/thread_pool.h"
#include "runtime/timers.h"
#include "state/runtime_state.h"

namespace kestrin::app {

struct FeedPollerDeps {
  std::shared_ptr<state::RuntimeState> state;
  runtime::ThreadPool* pool = nullptr;
  runtime::Timers* timers = nullptr;
  // The reachability check of the service (blocking; a worker).
  std::function<bool()> reachable;
  // The app origin's root, where the window goes when no deep-link target is kept.
  std::string app_root;
  // The automatic update check (main thread).
  std::function<void()> check_updates;
  // What a cycle needs (its `state` is the one above).
  FeedCycleDeps cycle;
  // The client of the poller's requests, made once and kept (15 s, no redirects).
  std::function<Result<std::unique_ptr<http::Client>, http::Error>()> make_client;
  std::chrono::milliseconds interval = std::chrono::seconds(60);
};

class FeedPoller : public std::enable_shared_from_this<FeedPoller> {
 public:
  explicit FeedPoller(FeedPollerDeps deps);
  ~FeedPoller();
  FeedPoller(const FeedPoller&) = delete;
  FeedPoller& operator=(const FeedPoller&) = delete;

  // Starts the background work; in self-check mode there is none. The reachability check starts
  // at once, before the window exists; what it leads to waits for attach(). Main thread.
  void start();
  // The window exists and the saved state is loaded: the start-up navigation, and the poller
  // after it, may run. Main thread.
  void attach(std::weak_ptr<WindowHost> window);
  // Stops the cycles: the timer is cancelled and no new cycle starts. Idempotent; any thread.
  void shutdown();

 private:
  void startup_checked(bool reachable);
  void startup_navigation();
  // A cycle is due now (the timer fired, or feed_wake was signalled while none ran).
  void due();
  void run_cycle();
  void watchdog();

  FeedPollerDeps deps_;
  std::weak_ptr<WindowHost> window_;  // main thread
  bool attached_ = false;             // main thread
  std::optional<bool> reachable_;     // main thread: the start-up check's answer, once it came

  std::mutex mutex_;
  bool polling_ = false;                   // guarded by mutex_: cycles have begun
  bool running_ = false;                   // guarded by mutex_: a cycle is running
  bool stopped_ = false;                   // guarded by mutex_
  std::optional<runtime::TimerId> timer_;  // guarded by mutex_: the wait for the next cycle
  std::unique_ptr<http::Client> client_;   // used by the running cycle only
};

}  // namespace kestrin::app
