#include "app/feed_poller.h"

#include <utility>

#include "base/log.h"
#include "platform/main_thread.h"

namespace kestrin::app {

FeedPoller::FeedPoller(FeedPollerDeps deps) : deps_(std::move(deps)) {}

FeedPoller::~FeedPoller() { shutdown(); }

void FeedPoller::start() {
  platform::assert_main_thread();
  if (deps_.state->smoke_test) return;
  deps_.pool->post([weak = weak_from_this(), reachable = deps_.reachable] {
    const bool answered = reachable();
    platform::post_to_main_thread(weak,
                                  [answered](FeedPoller& self) { self.startup_checked(answered); });
  });
}

void FeedPoller::attach(std::weak_ptr<WindowHost> window) {
  platform::assert_main_thread();
  window_ = std::move(window);
  attached_ = true;
  if (reachable_) startup_navigation();
}

void FeedPoller::startup_checked(bool reachable) {
  reachable_ = reachable;
  if (attached_) startup_navigation();
}

void FeedPoller::startup_navigation() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
  // A kept deep-link target, else the app origin. Unreachable: the offline page stays until
  // Retry succeeds or another part navigates the window.
  if (*reachable_) {
    std::optional<url::Url> target = deps_.state->pending_target.with(
        [](std::optional<url::Url>& kept) { return std::exchange(kept, std::nullopt); });
    if (!target) target = url::Url::parse(deps_.app_root);
    if (const std::shared_ptr<WindowHost> window = window_.lock()) window->focus(target);
  } else {
    log::debug("start-up: the service is not reachable");
  }
  if (deps_.check_updates) deps_.check_updates();

  // The poller: a cycle now, then after each wait.
  {
    std::lock_guard lock(mutex_);
    polling_ = true;
  }
  // Called where feed_wake is signalled (the commands, on the main thread); dropped at
  // shutdown.
  deps_.state->feed_wake.set_observer([weak = weak_from_this()] {
    if (const std::shared_ptr<FeedPoller> self = weak.lock()) self->due();
  });
  due();
}

void FeedPoller::due() {
  {
    std::lock_guard lock(mutex_);
    // A cycle running now takes a stored signal when it ends.
    if (stopped_ || !polling_ || running_) return;
    running_ = true;
    if (timer_) deps_.timers->cancel(*timer_);
    timer_.reset();
  }
  // The signal given for this cycle, if any, is used up by it.
  static_cast<void>(deps_.state->feed_wake.wait_for(std::chrono::seconds(0)));
  const bool posted = deps_.pool->post([self = shared_from_this()] { self->run_cycle(); });
  if (!posted) {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
}

void FeedPoller::run_cycle() {
  if (!client_) {
    if (auto client = deps_.make_client()) {
      client_ = std::move(client).value();
    } else {
      log::debug("feed: no client: ", http::to_string(client.error()));
    }
  }
  if (client_) poll_once(deps_.cycle, *client_);
  watchdog();

  // The wait: ended at once by a signal given during the cycle, else after the interval.
  const bool signalled = deps_.state->feed_wake.wait_for(std::chrono::seconds(0));
  std::lock_guard lock(mutex_);
  running_ = false;
  if (stopped_) return;
  if (signalled) {
    running_ = true;
    deps_.pool->post([self = shared_from_this()] { self->run_cycle(); });
    return;
  }
  timer_ = deps_.timers->after(deps_.interval, [self = shared_from_this()] { self->due(); });
}

void FeedPoller::watchdog() {
  const std::optional<Clock::time_point> started =
      deps_.state->load_started.with([](const std::optional<Clock::time_point>& t) { return t; });
  if (!page_load_stuck(started, deps_.cycle.now())) return;
  log::debug("a page load is stuck: the offline page");
  platform::post_to_main_thread(window_, [](WindowHost& window) { window.show_offline_page(); });
}

void FeedPoller::shutdown() {
  deps_.state->feed_wake.set_observer(nullptr);
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (timer_) deps_.timers->cancel(*timer_);
  timer_.reset();
}

}  // namespace kestrin::app
