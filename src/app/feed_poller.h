// The feed poller: a poll cycle (feed_cycle.h) as soon as polling starts, then one every 60 s or
// as soon as feed_wake is signalled, each followed by the page-load watchdog. It keeps the
// delivery state's file, delivery.json, in the data folder: read at start, written whenever the
// state changes.
//
// Nothing here waits or parks a thread: the poller is a small state machine on the main thread;
// the wait between cycles is a timer, and feed_wake starts the next cycle through its observer.
// A signal given while a cycle runs is kept and starts exactly one more cycle when it ends.
//
// A back-off that a lost network caused (the feed request failed while the network was gone)
// ends when the network comes back or the machine wakes, and one cycle follows; a back-off the
// service caused (an error status) runs its course. The cycle that a return or a wake starts
// waits a random 0 to 5 s first: when the network of many clients comes back at one moment (an
// office, a region), their requests spread over those seconds instead of meeting in one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/feed_cycle.h"
#include "app/window_host.h"
#include "base/crypto.h"
#include "http/client.h"
#include "runtime/serial_queue.h"
#include "runtime/thread_pool.h"
#include "runtime/timers.h"
#include "state/runtime_state.h"

namespace kestrin::app {

// A top-level page load running for longer than this sends the window to the offline page.
inline constexpr std::chrono::seconds kPageLoadLimit{30};

// Whether a page load that started at `started` has been running for more than kPageLoadLimit.
bool page_load_stuck(std::optional<Clock::time_point> started, Clock::time_point now);

struct FeedPollerDeps {
  std::shared_ptr<state::RuntimeState> state;
  runtime::ThreadPool* pool = nullptr;
  runtime::Timers* timers = nullptr;
  // What a cycle needs (its `state` is the one above; its persist_delivery is the poller's own).
  FeedCycleDeps cycle;
  // The client of the poller's requests, made once and kept.
  std::function<Result<std::unique_ptr<http::Client>, http::Error>()> make_client;
  // The data folder, where delivery.json lives; empty: nothing is read or written.
  std::string data_dir;
  std::chrono::milliseconds interval = std::chrono::seconds(60);
  // The wait before the cycle that a network return or a wake starts: random, 0 to 5 s.
  std::function<std::chrono::milliseconds()> spread = [] {
    return std::chrono::milliseconds(crypto::random_below(5001));
  };
};

class FeedPoller : public std::enable_shared_from_this<FeedPoller> {
 public:
  static constexpr std::string_view kDeliveryFile = "delivery.json";

  explicit FeedPoller(FeedPollerDeps deps);
  ~FeedPoller();
  FeedPoller(const FeedPoller&) = delete;
  FeedPoller& operator=(const FeedPoller&) = delete;

  // Reads delivery.json into the delivery state; a missing or invalid file leaves it as it is.
  // Main thread, before polling starts.
  void load_state();
  // Writes `delivery` to delivery.json, on a worker, in the order of the calls; a failure leaves
  // a warning. The cycles call this whenever the state changes. Any thread.
  void save_state(const feed::DeliveryState& delivery);
  // The window whose page loads the watchdog looks after. Main thread.
  void attach(std::weak_ptr<WindowHost> window);
  // Polling begins: a cycle now. In self-check mode there is none. Main thread.
  void start();
  // The network came back: a back-off that a lost network caused ends, and one cycle follows
  // (after the spread). Main thread.
  void network_back();
  // The machine woke: as network_back(), and one cycle follows in any case. Main thread.
  void resumed();
  // Stops the cycles: the timer is cancelled and no new cycle starts. Idempotent. Main thread.
  void shutdown();

 private:
  // A cycle is due now (the timer fired, or feed_wake was signalled). Main thread.
  void due();
  void cycle_done(FeedOutcome outcome);
  void watchdog();
  void wake_after_spread(bool lost_network_only);

  FeedPollerDeps deps_;
  std::shared_ptr<FeedCycleDeps> cycle_deps_;
  std::shared_ptr<runtime::SerialQueue> files_;  // the writes of delivery.json, in order
  // Main thread only.
  std::weak_ptr<WindowHost> window_;
  std::shared_ptr<http::Client> client_;
  bool polling_ = false;
  bool running_ = false;
  bool stopped_ = false;
  std::optional<runtime::TimerId> timer_;
  // The back-off now in force comes from a lost network.
  bool backoff_lost_network_ = false;
  std::optional<runtime::TimerId> spread_timer_;
};

}  // namespace kestrin::app
