#include "app/feed_cycle.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "base/log.h"
#include "feed/notification_id.h"
#include "platform/main_thread.h"
#include "service/feed_service.h"

namespace kestrin::app {
namespace {

constexpr std::chrono::seconds kBaseDelay{60};
constexpr std::uint32_t kMaxShift = 6;

// One cycle, from the first reading of the session to its end. Each step runs on the thread
// its comment names and hands the next one over; the steps hold the cycle.
class Cycle : public std::enable_shared_from_this<Cycle> {
 public:
  Cycle(std::shared_ptr<const FeedCycleDeps> deps, std::shared_ptr<http::Client> client,
        std::function<void(FeedOutcome)> done)
      : deps_(std::move(deps)), client_(std::move(client)), done_(std::move(done)) {}

  // Main: the window's session; signed out means no badge and no request.
  void start() {
    deps_->session->session_cookie([self = shared_from_this()](std::optional<std::string> cookie) {
      self->with_session(std::move(cookie));
    });
  }

 private:
  state::RuntimeState& state() const { return *deps_->state; }

  void with_session(std::optional<std::string> cookie) {
    if (!cookie || cookie->empty()) {
      deps_->badge(0);
      return finish();
    }
    session_.cookie = std::move(*cookie);
    session_.user_agent = state().user_agent.with([](const std::string& ua) { return ua; });
    std::tie(owner_, cursor_) = state().delivery.with([](const feed::DeliveryState& d) {
      return std::pair{d.owner, d.cursor};
    });
    // The first time a web user is met, notification permission is asked for.
    on_worker([](Cycle& self) {
      Result<service::Identity, service::Failure> identity =
          service::request_identity(*self.client_, self.deps_->hosts, self.session_);
      self.on_main([identity = std::move(identity)](Cycle& cycle) { cycle.identified(identity); });
    });
  }

  // Main.
  void identified(const Result<service::Identity, service::Failure>& identity) {
    if (!identity || !identity->authenticated || !identity->web_user_id) return feed();
    const std::uint64_t user = *identity->web_user_id;
    same_session("identity", [user](Cycle& self) {
      const bool ask = self.state().permission_owners.with([&](std::set<std::uint64_t>& owners) {
        if (user == 0 || owners.contains(user)) return false;
        owners.insert(user);
        self.deps_->persist_owners(owners);
        return true;
      });
      if (!ask) return self.feed();
      self.deps_->request_permission([self = self.shared_from_this()] { self->feed(); });
    });
  }

  // Main: the next page of the feed, unless the feed is backing off after failures.
  void feed() {
    const std::optional<Clock::time_point> not_before =
        state().feed_not_before.with([](const std::optional<Clock::time_point>& t) { return t; });
    if (not_before && deps_->now() < *not_before) return finish();
    on_worker([](Cycle& self) {
      service::FeedReply reply = service::request_feed(*self.client_, self.deps_->hosts,
                                                       self.session_, self.owner_, self.cursor_);
      self.on_main(
          [reply = std::move(reply)](Cycle& cycle) mutable { cycle.fed(std::move(reply)); });
    });
  }

  // Main.
  void fed(service::FeedReply reply) {
    if (const auto* failure = std::get_if<service::Failure>(&reply)) {
      feed_failed(state(), deps_->now());
      outcome_ = service::lost_network(*failure, deps_->network_available())
                     ? FeedOutcome::kNetworkLost
                     : FeedOutcome::kServiceFailed;
      return finish();
    }
    outcome_ = FeedOutcome::kAnswered;
    if (std::holds_alternative<service::SignedOut>(reply)) {
      deps_->badge(0);
      return finish();
    }
    if (std::holds_alternative<service::Rewind>(reply)) {
      deps_->badge(0);
      state().delivery.with([&](feed::DeliveryState& d) {
        d.rewind();
        deps_->persist_delivery(d);
      });
      return finish();
    }
    // Every 2xx answer ends the back-off, whether or not its page can be used.
    feed_answered(state());
    if (std::holds_alternative<service::Unreadable>(reply)) return finish();
    same_session("feed", [page = std::get<feed::Feed>(std::move(reply))](Cycle& self) {
      self.apply(page);
      self.count();
    });
  }

  // Main: the accepted page goes into the delivery state and, while notifications are allowed,
  // out as notifications.
  void apply(const feed::Feed& page) {
    const bool allowed = state().notifications_allowed->load();
    state().delivery.with([&](feed::DeliveryState& delivery) {
      delivery.change_owner(page.owner_id);
      for (const feed::Event& event : delivery.pending(page.events, deps_->hosts)) {
        if (!allowed) break;
        deps_->notify(feed::native_notification_id(page.owner_id, event.url, event.id), event.title,
                      event.body);
        delivery.record_shown(event.id);
      }
      if (allowed) delivery.advance(page.cursor);
      deps_->persist_delivery(delivery);
    });
  }

  // Main: the badge from the count of pending requests.
  void count() {
    on_worker([](Cycle& self) {
      Result<std::int64_t, service::Failure> count =
          service::request_count(*self.client_, self.deps_->hosts, self.session_);
      self.on_main([count = std::move(count)](Cycle& cycle) {
        if (!count) return cycle.finish();
        cycle.same_session("count", [n = *count](Cycle& last) {
          last.deps_->badge(n);
          last.finish();
        });
      });
    });
  }

  // Main: `next` runs when the window's session is still the one the cycle's requests carried;
  // otherwise the cycle ends.
  template <class F>
  void same_session(std::string_view what, F next) {
    deps_->session->session_cookie([self = shared_from_this(), what, next = std::move(next)](
                                       std::optional<std::string> again) mutable {
      if (!again || *again != self->session_.cookie) {
        log::debug("feed: ", what, ": the session changed during the request");
        return self->finish();
      }
      next(*self);
    });
  }

  void finish() {
    if (done_) std::exchange(done_, nullptr)(outcome_);
  }

  template <class F>
  void on_worker(F step) {
    deps_->steps.on_worker(
        [self = shared_from_this(), step = std::move(step)]() mutable { step(*self); });
  }
  template <class F>
  void on_main(F step) {
    deps_->steps.on_main(
        [self = shared_from_this(), step = std::move(step)]() mutable { step(*self); });
  }

  const std::shared_ptr<const FeedCycleDeps> deps_;
  const std::shared_ptr<http::Client> client_;
  std::function<void(FeedOutcome)> done_;  // main
  FeedOutcome outcome_ = FeedOutcome::kNotAsked;
  // Fixed at the start of the cycle (main), read by its requests (workers) after the hand-over.
  service::Session session_;
  std::uint64_t owner_ = 0;
  std::uint64_t cursor_ = 0;
};

}  // namespace

std::chrono::seconds feed_backoff(std::uint32_t failures) {
  return kBaseDelay * (1 << std::min(failures, kMaxShift));
}

void feed_failed(state::RuntimeState& state, Clock::time_point now) {
  // The one nesting of locks: feed_failures, then feed_not_before.
  state.feed_failures.with([&](std::uint32_t& failures) {
    if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
    const Clock::time_point next = now + feed_backoff(failures);
    state.feed_not_before.with(
        [&](std::optional<Clock::time_point>& not_before) { not_before = next; });
  });
}

void feed_answered(state::RuntimeState& state) {
  state.feed_failures.with([&](std::uint32_t& failures) {
    failures = 0;
    state.feed_not_before.with([](std::optional<Clock::time_point>& t) { t.reset(); });
  });
}

void run_feed_cycle(std::shared_ptr<const FeedCycleDeps> deps, std::shared_ptr<http::Client> client,
                    std::function<void(FeedOutcome)> done) {
  std::make_shared<Cycle>(std::move(deps), std::move(client), std::move(done))->start();
}

}  // namespace kestrin::app
