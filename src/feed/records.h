// The notification feed as the service sends it, the delivery state the shell keeps in
// delivery.json, and the set of web users already asked for notification permission
// (notification-permission.json).
//
// Texts are UTF-8 and every length limit counts bytes. Reading follows the strict rules of
// base/strict_json.h; any invalid part rejects the whole document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "base/strict_json.h"
#include "policy/hosts.h"

namespace kestrin::feed {

using json::ReadError;

// One notification event of a feed page: {"id","title","body","url"}, all strings.
struct Event {
  std::string id;  // the service's identifier, compared exactly
  std::string title;
  std::string body;
  std::string url;  // absolute, or relative to the app origin

  friend bool operator==(const Event&, const Event&) = default;
};

// One page of the feed: {"ownerId","cursor","events"}.
struct Feed {
  std::uint64_t owner_id = 0;  // the web user whose feed this is
  std::uint64_t cursor = 0;    // to send with the next feed request
  std::vector<Event> events;   // in the service's order

  friend bool operator==(const Feed&, const Feed&) = default;
};

// What the shell remembers about delivery across restarts: whose feed it reads, how far it
// has read, and which events of that owner it has already shown. `seen` belongs to `owner`:
// the operations below empty it whenever the owner changes, and recording keeps it at no more
// than kSeenLimit ids (a loaded file may hold more).
struct DeliveryState {
  static constexpr std::size_t kMaxIdBytes = 200;
  static constexpr std::size_t kMaxTitleBytes = 400;
  static constexpr std::size_t kMaxBodyBytes = 1000;
  static constexpr std::size_t kMaxPending = 100;
  static constexpr std::size_t kSeenLimit = 2000;

  std::uint64_t owner = 0;  // 0: no feed read yet
  std::uint64_t cursor = 0;
  std::unordered_set<std::string> seen;

  // Copies of the events of one page to show now, in page order: an id of 1 to 200 bytes, a
  // title of at most 400 and a body of at most 1000 bytes, a url that policy::app_target
  // accepts, and an id not in `seen`. At most kMaxPending; later events are not examined.
  // Events of the same page that share an id are all kept: `seen` is consulted as it was
  // before the page.
  std::vector<Event> pending(const std::vector<Event>& events, const policy::Hosts& hosts) const;

  // A page of another owner: takes that owner, restarts at cursor 0 and forgets `seen`.
  // Returns whether the owner changed; for the same owner nothing happens.
  bool change_owner(std::uint64_t new_owner);
  // Marks an event as shown. When `seen` already holds kSeenLimit ids or more, it is emptied
  // first.
  void record_shown(std::string_view event_id);
  // Continues after a page: takes its cursor.
  void advance(std::uint64_t next_cursor) { cursor = next_cursor; }
  // Reads the feed again from the start, keeping owner and seen.
  void rewind() { cursor = 0; }

  friend bool operator==(const DeliveryState&, const DeliveryState&) = default;
};

// A feed reply body.
Result<Feed, ReadError> read_feed(std::string_view text);

// delivery.json: {"owner":u64,"cursor":u64,"seen":[strings]}; repeated ids collapse.
Result<DeliveryState, ReadError> read_delivery_state(std::string_view text);
// Compact JSON with the keys owner, cursor, seen in that order and the ids sorted, so equal
// states give equal text. The initial state is {"owner":0,"cursor":0,"seen":[]}.
std::string write_delivery_state(const DeliveryState& state);

// notification-permission.json: a JSON array of unsigned integers; repeated numbers collapse.
Result<std::set<std::uint64_t>, ReadError> read_permission_owners(std::string_view text);
// Compact, ascending: [7,42].
std::string write_permission_owners(const std::set<std::uint64_t>& owners);

}  // namespace kestrin::feed
