/*
 * Moves the window off the offline page once a reachability check succeeds, and keeps asking while
 * that page shows. The first navigation needs both the check's answer and the attached window;
 * whichever comes second triggers it, once. Later checks come from retry() or from a chain of
 * timer, worker and main-thread steps that ends when the service answers, the page is left or
 * shutdown() is called. Worker steps touch no member: they carry copies and return through a weak
 * pointer.
 */
#include "app/startup_navigation.h"

#include <utility>

#include "base/log.h"
#include "platform/main_thread.h"
#include "policy/reconnect.h"

namespace kestrin::app {

StartupNavigation::StartupNavigation(StartupNavigationDeps deps) : deps_(std::move(deps)) {}

void StartupNavigation::start() {
  platform::assert_main_thread();
  // No answer ever arrives in this mode, so navigate() does not run and neither do the
  // when_finished() callbacks.
  if (deps_.state->smoke_test) return;
  last_check_ = deps_.now();
  deps_.steps.on_worker(
      [weak = weak_from_this(), reachable = deps_.reachable, steps = deps_.steps] {
        const bool answered = reachable();
        steps.on_main([weak, answered] {
          if (const std::shared_ptr<StartupNavigation> self = weak.lock()) self->checked(answered);
        });
      });
}

void StartupNavigation::attach(std::weak_ptr<WindowHost> window) {
  platform::assert_main_thread();
  window_ = std::move(window);
  attached_ = true;
  if (reachable_) navigate();
}

void StartupNavigation::when_finished(std::function<void()> next) {
  // Only navigate() runs these, and only once, so they must be added before it does.
  when_finished_.push_back(std::move(next));
}

void StartupNavigation::checked(bool reachable) {
  reachable_ = reachable;
  if (attached_) navigate();
}

void StartupNavigation::navigate() {
  if (stopped_ || finished_) return;
  // Set before the callbacks run, so nothing they call can start the navigation a second time.
  finished_ = true;
  // A kept deep-link target, else the app origin. Unreachable: the offline page stays until
  // Retry succeeds or another part navigates the window.
  if (*reachable_) {
    // Taking the target also clears it, so a later reconnection cannot open the same link again.
    std::optional<url::Url> target = deps_.state->pending_target.with(
        [](std::optional<url::Url>& kept) { return std::exchange(kept, std::nullopt); });
    if (!target) target = url::Url::parse(deps_.app_root);
    if (const std::shared_ptr<WindowHost> window = window_.lock()) window->focus(target);
  } else {
    log::debug("start-up: the service is not reachable");
  }
  // The list is moved out before the walk, so a callback that adds another or calls shutdown()
  // does not change the vector being walked.
  for (const std::function<void()>& next : std::exchange(when_finished_, {})) next();
}

void StartupNavigation::retry(std::function<void(bool reachable)> done) {
  platform::assert_main_thread();
  last_check_ = deps_.now();
  deps_.steps.on_worker([weak = weak_from_this(), reachable = deps_.reachable, steps = deps_.steps,
                         done = std::move(done)]() mutable {
    const bool answered = reachable();
    steps.on_main([weak, answered, done = std::move(done)] {
      const std::shared_ptr<StartupNavigation> self = weak.lock();
      // After shutdown or destruction `done` is not called at all, so a caller must not depend on
      // it to clean up.
      if (!self || self->stopped_) return;
      if (answered) {
        if (const std::shared_ptr<WindowHost> window = self->window_.lock()) {
          window->focus(url::Url::parse(self->deps_.app_root));
        }
      } else {
        log::debug("start-up: retry: the service is not reachable");
      }
      done(answered);
    });
  });
}

bool StartupNavigation::offline() const {
  const std::shared_ptr<WindowHost> window = window_.lock();
  return window && window->showing_offline_page();
}

void StartupNavigation::network_changed() {
  platform::assert_main_thread();
  // Before the start-up navigation is over, its own check is the one that counts.
  if (stopped_ || !finished_ || !offline()) return;
  // A check already waiting or under way will do.
  if (recheck_timer_ || rechecking_) return;
  // A new network event starts the waits from the beginning again.
  unanswered_ = 0;
  schedule_recheck(policy::recheck_delay(last_check_, deps_.now()));
}

void StartupNavigation::schedule_recheck(std::chrono::steady_clock::duration delay) {
  if (!deps_.timers) return;
  recheck_timer_ = deps_.timers->after(delay, [weak = weak_from_this(), steps = deps_.steps] {
    steps.on_main([weak] {
      if (const std::shared_ptr<StartupNavigation> self = weak.lock()) {
        // Cleared before the check starts, since this timer is spent; left set, it would make
        // network_changed() ignore every later event.
        self->recheck_timer_.reset();
        self->recheck();
      }
    });
  });
}

void StartupNavigation::recheck() {
  // Leaving the offline page by any route ends the chain here, as nothing is scheduled again.
  if (stopped_ || !offline()) return;
  // Covers the time the worker is asking, when no timer is set, so network_changed() does not
  // start a second chain.
  rechecking_ = true;
  last_check_ = deps_.now();
  deps_.steps.on_worker(
      [weak = weak_from_this(), reachable = deps_.reachable, steps = deps_.steps] {
        const bool answered = reachable();
        steps.on_main([weak, answered] {
          if (const std::shared_ptr<StartupNavigation> self = weak.lock())
            self->rechecked(answered);
        });
      });
}

void StartupNavigation::rechecked(bool reachable) {
  rechecking_ = false;
  // The page is looked at again because a retry may have moved the window while the worker was
  // asking.
  if (stopped_ || !offline()) return;
  if (!reachable) {
    // Counted before the wait is chosen, so the first unanswered check asks for recheck_wait(1).
    ++unanswered_;
    log::debug("start-up: the service is still not reachable; asking again in ",
               policy::recheck_wait(unanswered_).count(), " s");
    schedule_recheck(policy::recheck_wait(unanswered_));
    return;
  }
  unanswered_ = 0;
  std::optional<url::Url> target = deps_.state->pending_target.with(
      [](std::optional<url::Url>& kept) { return std::exchange(kept, std::nullopt); });
  if (!target) target = url::Url::parse(deps_.app_root);
  if (const std::shared_ptr<WindowHost> window = window_.lock(); window && target) {
    window->open(*target);
  }
}

void StartupNavigation::shutdown() {
  // Canceling cannot recall a timer step already on its way to the main thread; that step finds
  // this flag in recheck() and stops.
  stopped_ = true;
  when_finished_.clear();
  if (recheck_timer_ && deps_.timers) deps_.timers->cancel(*recheck_timer_);
  recheck_timer_.reset();
}

}  // namespace kestrin::app
