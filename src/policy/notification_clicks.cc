/*
 * Keeps an ordered list of notification numbers with their identifiers and turns it into JSON text
 * and back. Reading passes each checked entry through remember, so a file meets the same handling
 * of repeated numbers as live use. Writing walks the entries front to back, which carries their
 * age order through a save and a load. Lookups scan the deque from the front, which remember holds
 * to kLimit entries.
 */
#include "policy/notification_clicks.h"

#include <algorithm>
#include <limits>

namespace kestrin::policy {
namespace {

auto position(std::deque<std::pair<std::uint32_t, std::string>>& entries, std::uint32_t id) {
  return std::find_if(entries.begin(), entries.end(),
                      [id](const auto& entry) { return entry.first == id; });
}

}  // namespace

void NotificationClicks::remember(std::uint32_t id, std::string identifier) {
  if (id == 0) return;
  // Erasing before appending moves a repeated number to the back: 1, 2, 1 leaves 2, 1. It also
  // keeps numbers unique, which the lookups rely on, as they stop at the first match.
  if (const auto same = position(entries, id); same != entries.end()) entries.erase(same);
  entries.emplace_back(id, std::move(identifier));
  while (entries.size() > kLimit) entries.pop_front();
}

bool NotificationClicks::forget(std::uint32_t id) {
  const auto entry = position(entries, id);
  if (entry == entries.end()) return false;
  entries.erase(entry);
  return true;
}

const std::string* NotificationClicks::find(std::uint32_t id) const {
  const auto entry =
      std::find_if(entries.begin(), entries.end(), [id](const auto& e) { return e.first == id; });
  // The pointer leads into the deque itself, so a later remember, forget or use_server can leave
  // it dangling.
  return entry == entries.end() ? nullptr : &entry->second;
}

bool NotificationClicks::use_server(std::string_view name) {
  if (server == name) return false;
  server = std::string(name);
  entries.clear();
  return true;
}

Result<NotificationClicks, json::ReadError> read_notification_clicks(std::string_view text) {
  using json::ReadError;
  auto doc = json::parse(text);
  if (!doc) return Err{doc.error()};
  NotificationClicks clicks;
  json::Record r(*doc);
  r.text("server", clicks.server);
  if (const json::Value* list = r.array("clicks")) {
    // Checked before the loop because remember would quietly drop the oldest entries instead of
    // refusing the text.
    if (list->items().size() > NotificationClicks::kLimit) r.fail(ReadError::wrong_type);
    for (const json::Value& item : list->items()) {
      if (r.error()) break;
      // Read as 64 bits so that 4294967296 reaches the range check below; narrowed first, it would
      // become 0.
      std::uint64_t id = 0;
      std::string identifier;
      json::Record entry(item);
      entry.u64("id", id);
      entry.text("identifier", identifier);
      if (const auto e = entry.error()) {
        // The entry has its own error state; copying it to the outer record stops the loop and
        // refuses the text.
        r.fail(*e);
      } else if (id == 0 || id > std::numeric_limits<std::uint32_t>::max() || identifier.empty() ||
                 identifier.size() > NotificationClicks::kMaxSavedIdentifierBytes) {
        r.fail(ReadError::wrong_type);
      } else {
        clicks.remember(static_cast<std::uint32_t>(id), std::move(identifier));
      }
    }
  }
  if (const auto e = r.error()) return Err{*e};
  return clicks;
}

std::string write_notification_clicks(const NotificationClicks& clicks) {
  std::string out = "{\"server\":";
  json::append_string(out, clicks.server);
  out += ",\"clicks\":[";
  bool first = true;
  for (const auto& [id, identifier] : clicks.entries) {
    if (identifier.empty() || identifier.size() > NotificationClicks::kMaxSavedIdentifierBytes) {
      continue;
    }
    // A flag, not the position, decides the comma, since entries before this one may have been
    // skipped.
    if (!first) out.push_back(',');
    first = false;
    out += "{\"id\":";
    json::append_unsigned(out, id);
    out += ",\"identifier\":";
    json::append_string(out, identifier);
    out.push_back('}');
  }
  out += "]}";
  return out;
}

}  // namespace kestrin::policy
