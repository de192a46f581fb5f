#include "app/feed_poller.h"

#include <utility>

#include "base/log.h"
#include "platform/main_thread.h"

namespace kestrin::app {

FeedPoller::FeedPoller(FeedPollerDeps deps) : deps_(std::move(deps)) {}

void FeedPoller::start() {
  platform::assert_main_thread();
  if (deps_.state->smoke_test || stopped_) return;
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
  if (stopped_) return;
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
}

void FeedPoller::shutdown() { stopped_ = true; }

}  // namespace kestrin::app
