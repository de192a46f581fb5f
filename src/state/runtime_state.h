// RuntimeState: the one record of shared run-time state, created once at start and held for the
// life of the process behind a shared pointer. Every field has its own lock (Locked<T>) or is
// atomic; a lock is held only for the work on its own field, never across a network request or a
// wait. The one nesting allowed is feed_failures, then feed_not_before.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "feed/records.h"
#include "policy/sign_in_card.h"
#include "runtime/locked.h"
#include "runtime/wake_signal.h"
#include "signin/signin.h"
#include "url/url.h"

namespace kestrin::state {

using runtime::Locked;
using runtime::WakeSignal;

// "main" is the GLib main thread; "worker" any thread of the worker pool (tasks, timers' tasks,
// asynchronous commands).
struct RuntimeState {
  using Instant = std::chrono::steady_clock::time_point;

  explicit RuntimeState(bool smoke_test_mode) : smoke_test(smoke_test_mode) {}
  RuntimeState(const RuntimeState&) = delete;
  RuntimeState& operator=(const RuntimeState&) = delete;

  // Ends the feed poller's wait; a signal given while nobody waits is kept (one at most).
  // Signalled on main (desktop_ready, refresh_notifications); waited on by the poller (worker).
  WakeSignal feed_wake;
  // Whose feed is read, how far, and which events were shown. Loaded on main at start; then the
  // poller, the click handling and test_notification (worker).
  Locked<feed::DeliveryState> delivery;
  // Web users for whom notification permission was already asked automatically. Loaded on main
  // at start; then the poller (worker).
  Locked<std::set<std::uint64_t>> permission_owners;
  // Consecutive failed feed requests, and the back-off deadline (taken in this order). Worker
  // (the poller) only.
  Locked<std::uint32_t> feed_failures;
  Locked<std::optional<Instant>> feed_not_before;
  // Download address -> destinations reserved for its running downloads, oldest first. Main
  // (the download hooks) only.
  Locked<std::map<std::string, std::deque<std::string>, std::less<>>> downloads;
  // Unix time in seconds of the last automatic update check. Loaded on main at start; then the
  // update check (main).
  Locked<std::optional<std::uint64_t>> last_update_check;
  // Start of the main window's running top-level page load. Written on main (the page-load
  // hook); read by the poller's watchdog (worker).
  Locked<std::optional<Instant>> load_started;
  // An app page to open once the service is reachable. Written on main (deep links); taken by
  // the start-up navigation (main).
  Locked<std::optional<url::Url>> pending_target;
  // The web view's user agent, as the page reported it. Written on main (desktop_ready); read
  // by the poller and the click check (worker) and the window inspection (main).
  Locked<std::string> user_agent;
  // The main window's page zoom factor. Main (the View menu) only.
  Locked<double> zoom{1.0};
  // Notification permission known to be granted. A cell of its own so that the notification
  // server's callbacks can hold it beyond any borrow of this record. Any thread.
  const std::shared_ptr<std::atomic<bool>> notifications_allowed =
      std::make_shared<std::atomic<bool>>(false);
  // The browser sign-in in progress. Main (commands, deep links) and worker (the hand-off, the
  // expiry timer).
  Locked<signin::SignIn> sign_in;
  // The sign-in card to show again after a page load. Main only (the card is drawn there).
  Locked<std::optional<policy::CardState>> sign_in_card;
  // An update check, offer or install is under way (taken by atomic exchange). Any thread.
  std::atomic<bool> update_running{false};
  // A window inspection was requested (taken by the title hook by atomic exchange). Main.
  std::atomic<bool> inspect_pending{false};
  // Self-check mode; fixed before any other thread sees the record. Any thread.
  const bool smoke_test;
};

}  // namespace kestrin::state
