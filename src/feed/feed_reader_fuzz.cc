// Feeds arbitrary bytes to the feed reader, and every page it accepts to `pending`.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "feed/records.h"
#include "policy/hosts.h"
#include "policy/test_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrin::feed::DeliveryState;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto feed = kestrin::feed::read_feed(text);
  if (!feed) return 0;

  DeliveryState state;
  // Marking the first event as shown gives `pending` a non-empty `seen` to filter against. An
  // empty page has no front element to read.
  if (!feed->events.empty()) state.record_shown(feed->events.front().id);
  const auto kept = state.pending(feed->events, kestrin::policy::test_hosts());
  if (kept.size() > DeliveryState::kMaxPending) std::abort();
  // An event whose size equals a limit is allowed; only one above it aborts. The `seen` check also
  // catches the first event, or a repeat of its id, coming back.
  for (const auto& e : kept) {
    if (e.id.empty() || e.id.size() > DeliveryState::kMaxIdBytes ||
        e.title.size() > DeliveryState::kMaxTitleBytes ||
        e.body.size() > DeliveryState::kMaxBodyBytes || state.seen.contains(e.id)) {
      std::abort();
    }
  }
  return 0;
}
