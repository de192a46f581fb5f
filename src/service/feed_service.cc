/*
 * Sends the feed service's three GET requests, for an identity, a page of events and a count, and
 * sorts each reply into a value or a typed outcome. get() builds the request and send() turns a
 * client error into a transport failure; each caller then judges the status before it reads the
 * body. Nothing is kept between calls: client, hosts and session are passed in each time. The two
 * option builders set the limits for the clients, and lost_network() tells a failure of the
 * network from one of the service.
 */
#include "service/feed_service.h"

#include <limits>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/strict_json.h"

namespace kestrin::service {
namespace {

http::Header header(std::string name, std::string value, bool sensitive = false) {
  return http::Header{.name = std::move(name), .value = std::move(value), .sensitive = sensitive};
}

// The path is joined straight onto the host, so it must begin with a slash and carry its query
// already encoded.
http::Request get(const policy::Hosts& hosts, std::string path_and_query,
                  std::vector<http::Header> headers) {
  return http::Request{.method = "GET",
                       .url = "https://" + hosts.app + path_and_query,
                       .headers = std::move(headers),
                       .body = std::nullopt,
                       .body_sink = nullptr};
}

std::vector<http::Header> session_headers(const Session& session) {
  return {header("User-Agent", session.user_agent),
          header("Cookie", session.cookie, /*sensitive=*/true)};
}

// The reply, when one came; a transport failure otherwise.
Result<http::Response, Failure> send(http::Client& client, const http::Request& request,
                                     std::string_view what) {
  Result<http::Response, http::Error> reply = client.send(request);
  if (!reply) {
    log::debug("feed: ", what, ": request failed: ", http::to_string(reply.error()));
    return Err{Failure{.kind = Failure::Kind::kTransport, .error = reply.error()}};
  }
  return std::move(reply).value();
}

Failure status_failure(const http::Response& reply, std::string_view what) {
  log::debug("feed: ", what, ": status ", reply.status);
  return Failure{.kind = Failure::Kind::kStatus, .status = reply.status};
}

Failure body_failure(std::string_view what, std::string_view why) {
  log::debug("feed: ", what, ": ", why);
  return Failure{.kind = Failure::Kind::kBody};
}

// The member `key` of `object` when it is there exactly once; nothing otherwise.
const json::Value* member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (std::size_t i = 0; i < object.keys().size(); ++i) {
    if (object.keys()[i] != key) continue;
    // A repeated key counts as absent, so neither copy is preferred: an object holding `pending`
    // twice yields no `pending`.
    if (found) return nullptr;
    // keys() and items() run in parallel, the value of key i being item i.
    found = &object.items()[i];
  }
  return found;
}

}  // namespace

// request_feed() relies on these options: an oversized page has to arrive as a reply with
// body_too_large set, not as a transport failure, and its log line quotes the same
// kMaxFeedReplyBytes.
http::ClientOptions feed_client_options() {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(15);
  options.max_body_bytes = kMaxFeedReplyBytes;
  // A page past the limit is still the service's answer (it ends the back-off); it is dropped.
  options.answer_oversized = true;
  options.max_redirects = 0;
  return options;
}

http::ClientOptions click_client_options() {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.max_redirects = 0;
  return options;
}

// A status or body failure means that a reply arrived, so it does not count as a lost network even
// when `network_available` is false. With the network reported up, just a failed name lookup or a
// missing route counts; other transport errors, such as a timeout, do not.
bool lost_network(const Failure& failure, bool network_available) {
  if (failure.kind != Failure::Kind::kTransport) return false;
  if (!network_available) return true;
  return failure.error == http::Error::kResolve || failure.error == http::Error::kNoRoute;
}

Result<Identity, Failure> request_identity(http::Client& client, const policy::Hosts& hosts,
                                           const Session& session) {
  Result<http::Response, Failure> reply =
      send(client, get(hosts, std::string(kIdentityPath), session_headers(session)), "identity");
  if (!reply) return Err{reply.error()};
  if (!reply->success()) return Err{status_failure(*reply, "identity")};
  Result<json::Value, json::ReadError> body = json::parse(reply->body);
  if (!body || !body->is_object()) {
    return Err{body_failure("identity", "the reply is not a JSON object")};
  }
  Identity identity;
  const json::Value* authenticated = member(*body, "authenticated");
  // Requires the JSON boolean true, which number() gives as 1; the kind check keeps a plain number
  // 1 from passing.
  identity.authenticated = authenticated && authenticated->kind() == json::Value::Kind::boolean &&
                           authenticated->number() == 1;
  // A missing, repeated or non-unsigned id is not a failure: web_user_id keeps its default and the
  // identity is still returned.
  if (const json::Value* user = member(*body, "webUserId"); user && user->is_unsigned()) {
    identity.web_user_id = user->number();
  }
  return identity;
}

FeedReply request_feed(http::Client& client, const policy::Hosts& hosts, const Session& session,
                       std::uint64_t owner, std::uint64_t cursor) {
  std::vector<http::Header> headers{header("User-Agent", session.user_agent),
                                    header("X-Kestrin-Expected-Web-User-Id", std::to_string(owner)),
                                    header("Cookie", session.cookie, /*sensitive=*/true)};
  Result<http::Response, Failure> reply = send(
      client, get(hosts, std::string(kFeedPath) + "?cursor=" + std::to_string(cursor), headers),
      "page");
  if (!reply) return reply.error();
  // These statuses and 409 must be tested before success(), which would otherwise turn them into
  // ordinary status failures and hide the sign-out or the rewind from the caller.
  if (reply->status == 401 || reply->status == 403) {
    log::debug("feed: page: status ", reply->status, " (signed out)");
    return SignedOut{};
  }
  if (reply->status == 409) {
    log::debug("feed: page: status 409, reading from the start");
    return Rewind{};
  }
  if (!reply->success()) return status_failure(*reply, "page");
  // Tested before parsing, so that an oversized page is reported by its length and read_feed() is
  // not given its body.
  if (reply->body_too_large) {
    log::debug("feed: page: dropped (longer than ", kMaxFeedReplyBytes, " bytes)");
    return Unreadable{};
  }
  Result<feed::Feed, json::ReadError> page = feed::read_feed(reply->body);
  if (!page) {
    log::debug("feed: page: not valid: ", json::to_string(page.error()));
    return Unreadable{};
  }
  // Well-formed JSON can still be refused here. A page with exactly kMaxFeedEvents events is
  // accepted; one more makes the whole page unreadable, with no part of it returned.
  if (page->owner_id == 0 || page->events.size() > kMaxFeedEvents) {
    log::debug("feed: page: dropped (owner 0 or too many events)");
    return Unreadable{};
  }
  return std::move(page).value();
}

Result<std::int64_t, Failure> request_count(http::Client& client, const policy::Hosts& hosts,
                                            const Session& session) {
  Result<http::Response, Failure> reply =
      send(client, get(hosts, std::string(kCountPath), session_headers(session)), "count");
  if (!reply) return Err{reply.error()};
  if (!reply->success()) return Err{status_failure(*reply, "count")};
  Result<json::Value, json::ReadError> body = json::parse(reply->body);
  // Only a body that does not parse is a failure. Valid JSON without a usable `pending` gives 0:
  // {"pending":7} gives 7, while {"pending":"7"}, {"pending":-1} and [] give 0.
  if (!body) return Err{body_failure("count", "the reply is not JSON")};
  // A whole number that fits a signed 64-bit integer is the count; anything else is 0.
  if (body->is_object()) {
    const json::Value* pending = member(*body, "pending");
    // The bound is checked before the cast: 9223372036854775807 passes, while 9223372036854775808
    // fits the unsigned type but would turn negative, so it gives 0.
    if (pending && pending->is_unsigned() &&
        pending->number() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(pending->number());
    }
  }
  return std::int64_t{0};
}

}  // namespace kestrin::service
