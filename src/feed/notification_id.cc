/*
 * Packs a notification's event id, owner and url into compact JSON inside Base64url, and unpacks
 * the owner and url again when it is clicked. Decoding stops at the first layer that fails, so the
 * caller gets either a complete click or nothing.
 */
#include "feed/notification_id.h"

#include "base/crypto.h"
#include "base/strict_json.h"

namespace kestrin::feed {

std::string native_notification_id(std::uint64_t owner, std::string_view url,
                                   std::string_view event_id) {
  // Fixed key order and spacing make equal inputs give equal identifiers.
  std::string text = "{\"event\":";
  json::append_string(text, event_id);
  text += ",\"owner\":";
  json::append_unsigned(text, owner);
  text += ",\"url\":";
  json::append_string(text, url);
  text.push_back('}');
  return crypto::base64url_encode(text);
}

std::optional<NotificationClick> decode_notification_id(std::string_view id) {
  const std::optional<std::string> bytes = crypto::base64url_decode(id);
  if (!bytes) return std::nullopt;
  auto doc = json::parse(*bytes);
  if (!doc) return std::nullopt;
  NotificationClick click;
  json::Record r(*doc);
  r.u64("owner", click.owner);
  r.text("url", click.url);
  // One check covers both reads, because the record keeps its first error; a half-filled click is
  // never returned.
  if (r.error()) return std::nullopt;
  return click;
}

}  // namespace kestrin::feed
