#include "app/feed_cycle.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/log.h"
#include "base/strict_json.h"
#include "feed/notification_id.h"

namespace kestrin::app {
namespace {

constexpr std::string_view kIdentityPath = "/api/v1/web/me";
constexpr std::string_view kFeedPath = "/api/v1/web/desktop/notifications";
constexpr std::string_view kCountPath = "/api/v1/web/requests/count";
constexpr std::chrono::seconds kBaseDelay{60};
constexpr std::uint32_t kMaxShift = 6;

http::Header header(std::string name, std::string value, bool sensitive = false) {
  return http::Header{.name = std::move(name), .value = std::move(value), .sensitive = sensitive};
}

std::string address(const policy::Hosts& hosts, std::string_view path_and_query) {
  return "https://" + hosts.app + std::string(path_and_query);
}

// A GET whose reply counts only with a 2xx status; the reason for anything else is logged.
std::optional<http::Response> get(http::Client& client, http::Request request,
                                  std::string_view what) {
  Result<http::Response, http::Error> reply = client.send(request);
  if (!reply) {
    log::debug(what, ": request failed: ", http::to_string(reply.error()));
    return std::nullopt;
  }
  return std::move(reply).value();
}

// The reply's body as a JSON object, read strictly; nothing otherwise.
std::optional<json::Value> object_body(const http::Response& reply, std::string_view what) {
  Result<json::Value, json::ReadError> body = json::parse(reply.body);
  if (!body || !body->is_object()) {
    log::debug(what, ": the reply is not a JSON object");
    return std::nullopt;
  }
  return std::move(body).value();
}

// The member `key` of `object` when it is there exactly once; nothing otherwise.
const json::Value* member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (std::size_t i = 0; i < object.keys().size(); ++i) {
    if (object.keys()[i] != key) continue;
    if (found) return nullptr;
    found = &object.items()[i];
  }
  return found;
}

// The cycle's session, asked again: the reply counts only when the window's session is still
// the one the request was made with.
bool same_session(const FeedCycleDeps& deps, const std::string& cookie, std::string_view what) {
  const std::optional<std::string> again = deps.session->session_cookie();
  if (again && *again == cookie) return true;
  log::debug(what, ": the session changed during the request");
  return false;
}

void maybe_request_permission(const FeedCycleDeps& deps, http::Client& client,
                              const std::string& user_agent, const std::string& cookie) {
  const std::optional<Identity> identity = request_identity(client, deps.hosts, user_agent, cookie);
  if (!identity || !identity->authenticated || !identity->web_user_id) return;
  if (!same_session(deps, cookie, "identity")) return;
  const std::uint64_t user = *identity->web_user_id;
  const bool ask = deps.state->permission_owners.with([&](std::set<std::uint64_t>& owners) {
    if (user == 0 || owners.contains(user)) return false;
    owners.insert(user);
    deps.persist_owners(owners);
    return true;
  });
  if (ask) deps.request_permission();
}

// The accepted feed page goes into the delivery state and, while notifications are allowed,
// out as notifications.
void apply_page(const FeedCycleDeps& deps, const feed::Feed& page) {
  const bool allowed = deps.state->notifications_allowed->load();
  deps.state->delivery.with([&](feed::DeliveryState& delivery) {
    delivery.change_owner(page.owner_id);
    for (const feed::Event& event : delivery.pending(page.events, deps.hosts)) {
      if (!allowed) break;
      deps.notify(feed::native_notification_id(page.owner_id, event.url, event.id), event.title,
                  event.body);
      delivery.record_shown(event.id);
    }
    if (allowed) delivery.advance(page.cursor);
    deps.persist_delivery(delivery);
  });
}

void count_requests(const FeedCycleDeps& deps, http::Client& client, const std::string& user_agent,
                    const std::string& cookie) {
  http::Request request{
      .method = "GET",
      .url = address(deps.hosts, kCountPath),
      .headers = {header("User-Agent", user_agent), header("Cookie", cookie, /*sensitive=*/true)},
      .body = std::nullopt,
      .body_sink = nullptr};
  const std::optional<http::Response> reply = get(client, std::move(request), "count");
  if (!reply) return;
  if (!reply->success()) {
    log::debug("feed: count: status ", reply->status);
    return;
  }
  Result<json::Value, json::ReadError> body = json::parse(reply->body);
  if (!body) {
    log::debug("feed: count: the reply is not JSON");
    return;
  }
  if (!same_session(deps, cookie, "count")) return;
  // A whole number that fits a signed 64-bit integer is the count; anything else is 0.
  std::int64_t count = 0;
  if (body->is_object()) {
    const json::Value* pending = member(*body, "pending");
    if (pending && pending->is_unsigned() &&
        pending->number() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      count = static_cast<std::int64_t>(pending->number());
    }
  }
  deps.badge(count);
}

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

bool page_load_stuck(std::optional<Clock::time_point> started, Clock::time_point now) {
  return started && now - *started > kPageLoadLimit;
}

std::optional<Identity> request_identity(http::Client& client, const policy::Hosts& hosts,
                                         const std::string& user_agent, const std::string& cookie) {
  http::Request request{
      .method = "GET",
      .url = address(hosts, kIdentityPath),
      .headers = {header("User-Agent", user_agent), header("Cookie", cookie, /*sensitive=*/true)},
      .body = std::nullopt,
      .body_sink = nullptr};
  const std::optional<http::Response> reply = get(client, std::move(request), "identity");
  if (!reply) return std::nullopt;
  if (!reply->success()) {
    log::debug("feed: identity: status ", reply->status);
    return std::nullopt;
  }
  const std::optional<json::Value> body = object_body(*reply, "identity");
  if (!body) return std::nullopt;
  Identity identity;
  const json::Value* authenticated = member(*body, "authenticated");
  identity.authenticated = authenticated && authenticated->kind() == json::Value::Kind::boolean &&
                           authenticated->number() == 1;
  if (const json::Value* user = member(*body, "webUserId"); user && user->is_unsigned()) {
    identity.web_user_id = user->number();
  }
  return identity;
}

void poll_once(const FeedCycleDeps& deps, http::Client& client) {
  state::RuntimeState& state = *deps.state;
  // 1. The window's session; signed out means no badge and no request.
  const std::optional<std::string> cookie = deps.session->session_cookie();
  if (!cookie || cookie->empty()) {
    deps.badge(0);
    return;
  }
  // 2. What the cycle sends.
  const auto [owner, cursor] = state.delivery.with([](const feed::DeliveryState& d) {
    return std::pair{d.owner, d.cursor};
  });
  const std::string user_agent = state.user_agent.with([](const std::string& ua) { return ua; });
  // 3. The first time a web user is met, notification permission is asked for.
  maybe_request_permission(deps, client, user_agent, *cookie);
  // 4. Backing off after failed feed requests.
  const std::optional<Clock::time_point> not_before =
      state.feed_not_before.with([](const std::optional<Clock::time_point>& t) { return t; });
  if (not_before && deps.now() < *not_before) return;
  // 5. The next page of the feed.
  http::Request request{
      .method = "GET",
      .url = address(deps.hosts, std::string(kFeedPath) + "?cursor=" + std::to_string(cursor)),
      .headers = {header("User-Agent", user_agent),
                  header("X-Kestrin-Expected-Web-User-Id", std::to_string(owner)),
                  header("Cookie", *cookie, /*sensitive=*/true)},
      .body = std::nullopt,
      .body_sink = nullptr};
  const std::optional<http::Response> reply = get(client, std::move(request), "feed");
  if (!reply) {
    feed_failed(state, deps.now());
    return;
  }
  if (reply->status == 401 || reply->status == 403) {
    log::debug("feed: status ", reply->status, " (signed out)");
    deps.badge(0);
    return;
  }
  if (reply->status == 409) {
    log::debug("feed: status 409, reading from the start");
    deps.badge(0);
    state.delivery.with([&](feed::DeliveryState& d) {
      d.rewind();
      deps.persist_delivery(d);
    });
    return;
  }
  if (!reply->success()) {
    log::debug("feed: status ", reply->status);
    feed_failed(state, deps.now());
    return;
  }
  state.feed_failures.with([](std::uint32_t& failures) { failures = 0; });
  state.feed_not_before.with([](std::optional<Clock::time_point>& t) { t.reset(); });
  Result<feed::Feed, json::ReadError> page = feed::read_feed(reply->body);
  if (!page) {
    log::debug("feed: the page is not valid: ", json::to_string(page.error()));
    return;
  }
  if (page->owner_id == 0 || page->events.size() > kMaxFeedEvents) {
    log::debug("feed: the page is dropped (owner 0 or too many events)");
    return;
  }
  if (!same_session(deps, *cookie, "feed")) return;
  apply_page(deps, *page);
  // 6. The badge from the count of pending requests.
  count_requests(deps, client, user_agent, *cookie);
}

}  // namespace kestrin::app
