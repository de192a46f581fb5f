// One cycle of the feed poller and the requests it shares with the click check: who is signed in
// in the window, the next page of that user's notification feed shown as notifications, and the
// launcher badge from the count of pending requests. Every reply is applied only while the
// window's session is the one the request was made with.
//
// Blocking (one request after another); a worker thread. Nothing here touches GTK: the window,
// the notifications and the badge are reached through the functions given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/session.h"
#include "feed/records.h"
#include "http/client.h"
#include "policy/hosts.h"
#include "state/runtime_state.h"

namespace kestrin::app {

using Clock = std::chrono::steady_clock;

// The largest feed page used; a longer one is dropped.
inline constexpr std::size_t kMaxFeedEvents = 1100;
// The largest number the badge shows.
inline constexpr std::int64_t kMaxBadge = 9999;
// A top-level page load running for longer than this sends the window to the offline page.
inline constexpr std::chrono::seconds kPageLoadLimit{30};

// The wait before the next feed request after the n-th failure in a row: 60 s × 2^min(n, 6).
std::chrono::seconds feed_backoff(std::uint32_t failures);

// Records one failed feed request: the count goes up (it stops at its largest value) and the
// next feed request waits feed_backoff(count) from `now`.
void feed_failed(state::RuntimeState& state, Clock::time_point now);

// Whether a page load that started at `started` has been running for more than kPageLoadLimit.
bool page_load_stuck(std::optional<Clock::time_point> started, Clock::time_point now);

// Who the service says is signed in, from GET /api/v1/web/me.
struct Identity {
  bool authenticated = false;
  std::optional<std::uint64_t> web_user_id;
};

// Sends the identity request with the user agent and the cookie header, in that order. Nothing
// when it failed, its status is not 2xx or its body is not a JSON object.
std::optional<Identity> request_identity(http::Client& client, const policy::Hosts& hosts,
                                         const std::string& user_agent, const std::string& cookie);

struct FeedCycleDeps {
  std::shared_ptr<state::RuntimeState> state;
  policy::Hosts hosts;
  std::shared_ptr<SessionCookieSource> session;
  // Sets the launcher badge (a count of 0 or less removes it). Any thread.
  std::function<void(std::int64_t count)> badge;
  // Posts one notification. Called with the delivery lock held. Any thread.
  std::function<void(const std::string& id, const std::string& title, const std::string& body)>
      notify;
  // Asks for notification permission and waits for the answer (at most 30 s). Worker.
  std::function<void()> request_permission;
  // Saves the delivery state (delivery.json); called with the delivery lock held.
  std::function<void(const feed::DeliveryState& state)> persist_delivery;
  // Saves the permission owners (notification-permission.json); with that lock held.
  std::function<void(const std::set<std::uint64_t>& owners)> persist_owners;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// One poll cycle with `client` (15 s per request, no redirects).
void poll_once(const FeedCycleDeps& deps, http::Client& client);

}  // namespace kestrin::app
