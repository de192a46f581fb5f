// One cycle of the feed poller: who is signed in in the window, the next page of that user's
// notification feed shown as notifications, and the launcher badge from the count of pending
// requests. Every reply is applied only while the window's session is the one the request was
// made with.
//
// The requests run on workers (service/feed_service.h); reading the window's session, applying
// a reply and everything the window or the desktop sees run on the main thread. Each step hands
// the next one over; nothing waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/session.h"
#include "app/steps.h"
#include "feed/records.h"
#include "http/client.h"
#include "policy/hosts.h"
#include "state/runtime_state.h"

namespace kestrin::app {

using Clock = std::chrono::steady_clock;

// The wait before the next feed request after the n-th failure in a row: 60 s × 2^min(n, 6).
std::chrono::seconds feed_backoff(std::uint32_t failures);

// Records one failed feed request: the count goes up (it stops at its largest value) and the
// next feed request waits feed_backoff(count) from `now`.
void feed_failed(state::RuntimeState& state, Clock::time_point now);

// The feed answered: the failures are forgotten and the feed request may go at once.
void feed_answered(state::RuntimeState& state);

// How a cycle's feed request went, for the poller's back-off.
enum class FeedOutcome {
  kNotAsked,       // no feed request (signed out, backing off)
  kAnswered,       // the service answered (a page, signed out, rewind, unreadable)
  kServiceFailed,  // the service failed: an error status, or a reply cut off on its side
  kNetworkLost,    // no reply while the network was gone (service::lost_network)
};

struct FeedCycleDeps {
  std::shared_ptr<state::RuntimeState> state;
  policy::Hosts hosts;
  std::shared_ptr<SessionCookieSource> session;
  // Every function below is called on the main thread.
  // Sets the launcher badge (a count of 0 or less removes it).
  std::function<void(std::int64_t count)> badge;
  // Posts one notification. Called with the delivery lock held.
  std::function<void(const std::string& id, const std::string& title, const std::string& body)>
      notify;
  // Asks for notification permission; `answered` runs once the answer is in (or given up on).
  std::function<void(std::function<void()> answered)> request_permission;
  // Saves the delivery state (delivery.json); called with the delivery lock held.
  std::function<void(const feed::DeliveryState& state)> persist_delivery;
  // Saves the permission owners (notification-permission.json); with that lock held.
  std::function<void(const std::set<std::uint64_t>& owners)> persist_owners;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Whether the desktop says the network is available now.
  std::function<bool()> network_available = [] { return true; };
  Steps steps;
};

// Runs one poll cycle with `client` (made with service::feed_client_options). `done` runs on the
// main thread once the cycle has ended, with how its feed request went; when the program ends
// first, it never runs. Main thread.
void run_feed_cycle(std::shared_ptr<const FeedCycleDeps> deps, std::shared_ptr<http::Client> client,
                    std::function<void(FeedOutcome outcome)> done);

}  // namespace kestrin::app
