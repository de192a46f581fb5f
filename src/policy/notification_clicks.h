// What a click on one of the shell's desktop notifications needs, kept while the notification
// server may still show it: the server's number for each notification, with the shell's own
// identifier of it (feed/notification_id.h). Desktops keep notifications after the program that
// posted them has quit, so the record lives in the data folder (notification-clicks.json) and a
// notification of an earlier run can still be clicked.
//
// The numbers belong to one running notification server: `server` names it (its bus and its
// connection on that bus), and numbers of another server mean nothing here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/strict_json.h"

namespace kestrin::policy {

struct NotificationClicks {
  // The notifications remembered; beyond it the oldest is forgotten.
  static constexpr std::size_t kLimit = 1000;
  // Longer identifiers are remembered for this run only: the file holds none.
  static constexpr std::size_t kMaxSavedIdentifierBytes = 2048;
  // The largest file a full record can make.
  static constexpr std::size_t kMaxFileBytes = kLimit * (kMaxSavedIdentifierBytes + 64) + 4096;

  std::string server;  // the notification server the numbers belong to; empty when none
  // Server number -> identifier, oldest first; numbers are not 0 and appear once.
  std::deque<std::pair<std::uint32_t, std::string>> entries;

  // Remembers `identifier` for number `id` (a number given again takes the new identifier and
  // becomes the newest); keeps the newest kLimit. Number 0 is no notification: ignored.
  void remember(std::uint32_t id, std::string identifier);
  // Forgets number `id` (the server closed it). True when it was remembered.
  bool forget(std::uint32_t id);
  // The identifier of number `id`, or nullptr.
  const std::string* find(std::uint32_t id) const;
  // Starts over for another server: every number is forgotten. True when anything changed.
  bool use_server(std::string_view name);

  friend bool operator==(const NotificationClicks&, const NotificationClicks&) = default;
};

// notification-clicks.json: {"server":"...","clicks":[{"id":7,"identifier":"..."},...]},
// oldest first. Read by the strict rules of base/strict_json.h: an id must be an unsigned
// integer from 1 to 4294967295, an identifier a string of 1 to kMaxSavedIdentifierBytes bytes;
// any invalid part, or more than kLimit entries, rejects the whole file. A number given twice
// keeps its later identifier.
Result<NotificationClicks, json::ReadError> read_notification_clicks(std::string_view text);
// Compact JSON in that shape, leaving out the identifiers longer than kMaxSavedIdentifierBytes.
std::string write_notification_clicks(const NotificationClicks& clicks);

}  // namespace kestrin::policy
