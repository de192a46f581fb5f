// Identifiers of the desktop notifications posted for feed events. An identifier carries
// everything a click needs: the Base64url (no padding) of the compact JSON
// {"event":<event id>,"owner":<feed owner>,"url":<event url>}, keys in that order.
// The identifier "smoke-test" of the self-check notification is not one of these; callers
// recognise it before decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::feed {

// The identifier of the self-check notification.
inline constexpr std::string_view kSelfCheckNotificationId = "smoke-test";

// What a click on a feed notification asks for: open `url` if `owner` still owns the feed.
struct NotificationClick {
  std::uint64_t owner = 0;
  std::string url;  // as the event gave it; the caller checks it with policy::app_target

  friend bool operator==(const NotificationClick&, const NotificationClick&) = default;
};

// For event "e1", owner 42 and url "/app/x": the Base64url of
// {"event":"e1","owner":42,"url":"/app/x"}. `url` and `event_id` are UTF-8.
std::string native_notification_id(std::uint64_t owner, std::string_view url,
                                   std::string_view event_id);

// Decodes a clicked identifier: strict Base64url without padding, then one JSON object read by
// the strict rules whose "owner" is an unsigned integer and "url" a string ("event" may hold
// anything). Nothing for any other identifier.
std::optional<NotificationClick> decode_notification_id(std::string_view id);

}  // namespace kestrin::feed
