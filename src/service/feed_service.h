// The Kestrin service as the feed and the notification clicks reach it: who is signed in in the
// window's session (GET /api/v1/web/me), the next page of that user's notification feed
// (GET /api/v1/web/desktop/notifications) and the count of pending requests
// (GET /api/v1/web/requests/count). Each function builds its request, sends it with the client
// it is given and reads the reply strictly; what went wrong is a value, with one debug line.
//
// Every request carries the page's user agent and the window's Cookie header (sensitive: never
// logged). No redirect is followed (the clients are made so).
//
// GUI-free and blocking: call on a worker thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "feed/records.h"
#include "http/client.h"
#include "policy/hosts.h"

namespace kestrin::service {

inline constexpr std::string_view kIdentityPath = "/api/v1/web/me";
inline constexpr std::string_view kFeedPath = "/api/v1/web/desktop/notifications";
inline constexpr std::string_view kCountPath = "/api/v1/web/requests/count";

// The largest feed page used; a page with more events is dropped.
inline constexpr std::size_t kMaxFeedEvents = 1100;
// The largest feed reply read: a page of kMaxFeedEvents events of the longest texts runs to a
// few MiB.
inline constexpr std::size_t kMaxFeedReplyBytes = 8 << 20;

// The feed's client: 15 s per request, replies up to kMaxFeedReplyBytes, no redirects.
http::ClientOptions feed_client_options();
// The client of a notification click's check: 10 s per request, no redirects.
http::ClientOptions click_client_options();

// The window's session as the shell's requests carry it.
struct Session {
  std::string user_agent;  // as the page reported it
  std::string cookie;      // the Cookie header's value (policy::cookie_header)
};

// Why a request came to nothing.
struct Failure {
  enum class Kind {
    kTransport,  // no reply: `error` says why
    kStatus,     // a reply whose status does not count: `status`
    kBody,       // a 2xx reply whose body is not what the service sends
  };
  Kind kind = Kind::kTransport;
  http::Error error = http::Error::kTransport;  // kTransport only
  long status = 0;                              // kStatus only

  friend bool operator==(const Failure&, const Failure&) = default;
};

// Whether a failed request failed because the network was gone rather than because of the
// service: no reply while the desktop reported no network, or no reply because the service's
// name could not be resolved or no route led to it. A reply of the service (an error status, a
// body it cut short) never counts, nor does a refused connection or a time-out while the
// network was there.
bool lost_network(const Failure& failure, bool network_available);

// Who the service says is signed in.
struct Identity {
  bool authenticated = false;                // the member "authenticated" is the JSON true
  std::optional<std::uint64_t> web_user_id;  // "webUserId", when an unsigned integer

  friend bool operator==(const Identity&, const Identity&) = default;
};

// GET /api/v1/web/me. A 2xx reply whose body is a JSON object is an identity (members that are
// missing or of another type read as not authenticated / no user); anything else is a failure.
Result<Identity, Failure> request_identity(http::Client& client, const policy::Hosts& hosts,
                                           const Session& session);

// The feed's answers, besides a page.
struct SignedOut {};  // 401 or 403: nobody is signed in (any more)
struct Rewind {};     // 409: the cursor is not the service's; read from the start
// A 2xx reply whose page cannot be used: not a valid page, owner 0, more than kMaxFeedEvents
// events, or longer than kMaxFeedReplyBytes. It still counts as an answer of the service.
struct Unreadable {};

using FeedReply = std::variant<feed::Feed, SignedOut, Rewind, Unreadable, Failure>;

// GET /api/v1/web/desktop/notifications?cursor=CURSOR, telling the service which web user the
// shell expects (X-Kestrin-Expected-Web-User-Id: `owner`, 0 for none yet).
FeedReply request_feed(http::Client& client, const policy::Hosts& hosts, const Session& session,
                       std::uint64_t owner, std::uint64_t cursor);

// GET /api/v1/web/requests/count. A 2xx JSON reply is a count: its member "pending" when that is
// a whole number that fits a signed 64-bit integer, else 0. A reply that is not JSON, or not
// 2xx, is a failure.
Result<std::int64_t, Failure> request_count(http::Client& client, const policy::Hosts& hosts,
                                            const Session& session);

}  // namespace kestrin::service
