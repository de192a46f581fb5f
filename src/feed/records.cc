/*
 * Parses feed replies and the shell's two saved files, writes those files back, and picks the
 * events of a page still to be shown. Filtering a page leaves the state untouched: an id counts as
 * seen only once record_shown gets it. The filter does not compare owners, so change_owner must
 * come before pending, or ids of the previous owner would hide events.
 */
#include "feed/records.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "policy/url_rules.h"

namespace kestrin::feed {
namespace {

std::optional<ReadError> read_event(const json::Value& value, Event& event) {
  json::Record r(value);
  r.text("id", event.id);
  r.text("title", event.title);
  r.text("body", event.body);
  r.text("url", event.url);
  return r.error();
}

}  // namespace

std::vector<Event> DeliveryState::pending(const std::vector<Event>& events,
                                          const policy::Hosts& hosts) const {
  std::vector<Event> kept;
  for (const Event& e : events) {
    // The cap counts kept events, not examined ones: 100 rejected events at the front of a page
    // use up none of it.
    if (kept.size() >= kMaxPending) break;
    if (e.id.empty() || e.id.size() > kMaxIdBytes || e.title.size() > kMaxTitleBytes ||
        e.body.size() > kMaxBodyBytes) {
      continue;
    }
    if (!seen.empty() && seen.contains(e.id)) continue;
    // The target is only tested; the copy kept below still carries the url as received.
    if (!policy::app_target(e.url, hosts)) continue;
    kept.push_back(e);
  }
  return kept;
}

bool DeliveryState::change_owner(std::uint64_t new_owner) {
  if (new_owner == owner) return false;
  owner = new_owner;
  cursor = 0;
  seen.clear();
  return true;
}

void DeliveryState::record_shown(std::string_view event_id) {
  // The size is tested before the lookup, so at 2000 ids even a repeated id empties the set and
  // leaves just itself.
  if (seen.size() >= kSeenLimit) seen.clear();
  seen.emplace(event_id);
}

Result<Feed, ReadError> read_feed(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return Err{doc.error()};
  Feed feed;
  json::Record r(*doc);
  r.u64("ownerId", feed.owner_id);
  r.u64("cursor", feed.cursor);
  if (const json::Value* events = r.array("events")) {
    feed.events.resize(events->items().size());
    for (std::size_t i = 0; i < feed.events.size(); ++i) {
      if (auto e = read_event(events->items()[i], feed.events[i])) {
        // Handing the event's error to the outer record makes the check below reject the page,
        // including the events already filled in.
        r.fail(*e);
        break;
      }
    }
  }
  if (auto e = r.error()) return Err{*e};
  return feed;
}

Result<DeliveryState, ReadError> read_delivery_state(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return Err{doc.error()};
  DeliveryState state;
  json::Record r(*doc);
  r.u64("owner", state.owner);
  r.u64("cursor", state.cursor);
  if (const json::Value* seen = r.array("seen")) {
    for (const json::Value& id : seen->items()) {
      if (!id.is_string()) {
        r.fail(ReadError::wrong_type);
        break;
      }
      state.seen.insert(id.text());
    }
  }
  if (auto e = r.error()) return Err{*e};
  return state;
}

std::string write_delivery_state(const DeliveryState& state) {
  // These views point into the strings of `seen`, so the set must stay unchanged until the text is
  // built.
  std::vector<std::string_view> ids(state.seen.begin(), state.seen.end());
  std::sort(ids.begin(), ids.end());
  std::string out = "{\"owner\":";
  json::append_unsigned(out, state.owner);
  out += ",\"cursor\":";
  json::append_unsigned(out, state.cursor);
  out += ",\"seen\":[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::append_string(out, ids[i]);
  }
  out += "]}";
  return out;
}

Result<std::set<std::uint64_t>, ReadError> read_permission_owners(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return Err{doc.error()};
  if (!doc->is_array()) return Err{ReadError::wrong_type};
  std::set<std::uint64_t> owners;
  for (const json::Value& v : doc->items()) {
    if (!v.is_unsigned()) return Err{ReadError::wrong_type};
    owners.insert(v.number());
  }
  return owners;
}

std::string write_permission_owners(const std::set<std::uint64_t>& owners) {
  std::string out = "[";
  for (const std::uint64_t owner : owners) {
    // The opening bracket is one character, so a longer text already holds a number: "[" takes 7
    // directly, "[7" gets a comma before 42.
    if (out.size() > 1) out.push_back(',');
    json::append_unsigned(out, owner);
  }
  out.push_back(']');
  return out;
}

}  // namespace kestrin::feed
