#include "app/feed_poller.h"

#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "platform/main_thread.h"

namespace kestrin::app {

bool page_load_stuck(std::optional<Clock::time_point> started, Clock::time_point now) {
  return started && now - *started > kPageLoadLimit;
}

namespace {

// Writes delivery.json on a worker, after the writes handed over before: the text is taken now
// (under the delivery lock, where the cycle calls this), the file written after.
void save_delivery(runtime::SerialQueue& files, const std::string& dir,
                   const feed::DeliveryState& delivery) {
  if (dir.empty()) return;
  files.post([path = dir + "/" + std::string(FeedPoller::kDeliveryFile),
              text = feed::write_delivery_state(delivery)] {
    if (!files::write_file_replacing(path, text)) {
      log::warning("feed: delivery.json could not be written");
    }
  });
}

}  // namespace

FeedPoller::FeedPoller(FeedPollerDeps deps)
    : deps_(std::move(deps)),
      cycle_deps_(std::make_shared<FeedCycleDeps>(deps_.cycle)),
      files_(std::make_shared<runtime::SerialQueue>(*deps_.pool)) {
  cycle_deps_->state = deps_.state;
  cycle_deps_->persist_delivery = [files = files_,
                                   dir = deps_.data_dir](const feed::DeliveryState& delivery) {
    save_delivery(*files, dir, delivery);
  };
}

void FeedPoller::save_state(const feed::DeliveryState& delivery) {
  save_delivery(*files_, deps_.data_dir, delivery);
}

FeedPoller::~FeedPoller() { shutdown(); }

void FeedPoller::load_state() {
  platform::assert_main_thread();
  if (deps_.data_dir.empty()) return;
  const std::optional<std::string> text =
      files::read_small_file(deps_.data_dir + "/" + std::string(kDeliveryFile));
  if (!text) return;
  Result<feed::DeliveryState, json::ReadError> delivery = feed::read_delivery_state(*text);
  if (!delivery) {
    log::debug("feed: delivery.json is not valid: ", json::to_string(delivery.error()));
    return;
  }
  deps_.state->delivery.with([&](feed::DeliveryState& d) { d = std::move(delivery).value(); });
}

void FeedPoller::attach(std::weak_ptr<WindowHost> window) {
  platform::assert_main_thread();
  window_ = std::move(window);
}

void FeedPoller::start() {
  platform::assert_main_thread();
  if (deps_.state->smoke_test || polling_ || stopped_) return;
  polling_ = true;
  // Signalled by the commands and the network's return, on any thread; the cycle starts on
  // the main thread. Dropped at shutdown.
  deps_.state->feed_wake.set_observer([weak = weak_from_this()] {
    platform::post_to_main_thread(weak, [](FeedPoller& self) { self.due(); });
  });
  due();
}

void FeedPoller::due() {
  // A cycle running now takes a stored signal when it ends.
  if (stopped_ || !polling_ || running_) return;
  running_ = true;
  if (timer_) deps_.timers->cancel(*timer_);
  timer_.reset();
  // The signal given for this cycle, if any, is used up by it.
  static_cast<void>(deps_.state->feed_wake.take());
  if (!client_) {
    if (auto client = deps_.make_client()) {
      client_ = std::move(client).value();
    } else {
      log::debug("feed: no client: ", http::to_string(client.error()));
    }
  }
  if (!client_) return cycle_done(FeedOutcome::kNotAsked);
  run_feed_cycle(cycle_deps_, client_, [weak = weak_from_this()](FeedOutcome outcome) {
    if (const std::shared_ptr<FeedPoller> self = weak.lock()) self->cycle_done(outcome);
  });
}

void FeedPoller::cycle_done(FeedOutcome outcome) {
  platform::assert_main_thread();
  running_ = false;
  if (outcome != FeedOutcome::kNotAsked) {
    backoff_lost_network_ = outcome == FeedOutcome::kNetworkLost;
  }
  if (stopped_) return;
  watchdog();
  // A signal given during the cycle: the next one at once, else after the interval.
  if (deps_.state->feed_wake.take()) return due();
  timer_ = deps_.timers->after(deps_.interval, [weak = weak_from_this()] {
    platform::post_to_main_thread(weak, [](FeedPoller& self) { self.due(); });
  });
}

void FeedPoller::watchdog() {
  const std::optional<Clock::time_point> started =
      deps_.state->load_started.with([](const std::optional<Clock::time_point>& t) { return t; });
  if (!page_load_stuck(started, cycle_deps_->now())) return;
  log::debug("window: a page load is stuck; the offline page");
  if (const std::shared_ptr<WindowHost> window = window_.lock()) window->show_offline_page();
}

void FeedPoller::network_back() { wake_after_spread(/*lost_network_only=*/true); }

void FeedPoller::resumed() { wake_after_spread(/*lost_network_only=*/false); }

void FeedPoller::wake_after_spread(bool lost_network_only) {
  platform::assert_main_thread();
  if (stopped_ || !polling_) return;
  const bool lost_network = std::exchange(backoff_lost_network_, false);
  if (lost_network) {
    log::debug("feed: the network is back; the back-off it caused ends");
    feed_answered(*deps_.state);
  }
  if (lost_network_only && !lost_network) return;
  // One cycle, whatever else wakes the poller meanwhile: a later return moves nothing.
  if (spread_timer_) return;
  spread_timer_ = deps_.timers->after(deps_.spread(), [weak = weak_from_this()] {
    platform::post_to_main_thread(weak, [](FeedPoller& self) {
      self.spread_timer_.reset();
      self.deps_.state->feed_wake.notify();
    });
  });
}

void FeedPoller::shutdown() {
  deps_.state->feed_wake.set_observer(nullptr);
  stopped_ = true;
  if (timer_) deps_.timers->cancel(*timer_);
  timer_.reset();
  if (spread_timer_) deps_.timers->cancel(*spread_timer_);
  spread_timer_.reset();
}

}  // namespace kestrin::app
