// One poll cycle's own work, without the network and the display: the identity reply, a feed
// page of 1,100 events read and checked against 2,000 seen ids, the 100 new events handed to the
// notify function (which builds what the notification server is sent), delivery.json written to
// a real file, and the count reply. The service is a fake client with ready replies; the
// window's session is a fixed cookie.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/feed_cycle.h"
#include "base/files.h"
#include "feed/records.h"
#include "platform/desktop_notifications.h"
#include "policy/test_hosts.h"

namespace kestrin::app {
namespace {

constexpr std::uint64_t kOwner = 42;
constexpr std::size_t kPageEvents = 1100;
constexpr std::size_t kNewEvents = 100;  // the page's last 100 events are new
constexpr std::uint64_t kCursor = 5000;

std::string event_id(std::size_t i) { return "evt_01HZX" + std::to_string(100000 + i); }

// The service: the same three replies for every cycle.
class ReadyService final : public http::Client {
 public:
  ReadyService() {
    identity_.status = 200;
    identity_.body = R"({"authenticated":true,"webUserId":42,"name":"Alex"})";
    count_.status = 200;
    count_.body = R"({"pending":12})";
    feed_.status = 200;
    feed_.body =
        R"({"ownerId":42,"cursor":)" + std::to_string(kCursor + kPageEvents) + R"(,"events":[)";
    for (std::size_t i = 0; i < kPageEvents; ++i) {
      if (i > 0) feed_.body += ',';
      const std::string url =
          i % 7 == 0 ? "https://app.kestrin.test/app/requests/" : "/app/requests/";
      feed_.body += R"({"id":")" + event_id(i) +
                    R"(","title":"New booking request from Alex & Sam","body":"Saturday 14:00, )"
                    R"(two guests. Tap to answer <soon> before it expires.","url":")" +
                    url + std::to_string(i) + R"("})";
    }
    feed_.body += "]}";
  }

  Result<http::Response, http::Error> send(const http::Request& request) override {
    if (request.url.find("/desktop/notifications") != std::string::npos) return feed_;
    if (request.url.find("/requests/count") != std::string::npos) return count_;
    return identity_;
  }

  std::size_t feed_bytes() const { return feed_.body.size(); }

 private:
  http::Response identity_;
  http::Response feed_;
  http::Response count_;
};

class FixedSession final : public SessionCookieSource {
 public:
  std::optional<std::string> session_cookie() override { return "kn_web=7f3a9c0e5b2d4a61"; }
};

// What the D-Bus layer makes of one notification before it is sent: the Notify call's
// arguments, and the identifier kept for the click.
std::size_t build_notify_call(const std::string& id, const std::string& title,
                              const std::string& body) {
  std::string kept = id;
  const platform::GVariantPtr call(g_variant_ref_sink(
      platform::notify_parameters("test.kestrin.Kestrin", "", title, body, /*body_markup=*/true)));
  return g_variant_get_size(call.get()) + kept.size();
}

feed::DeliveryState seen_state() {
  // The page's first 1,000 events were shown before; older ids fill the set to 2,000.
  feed::DeliveryState state{.owner = kOwner, .cursor = kCursor, .seen = {}};
  for (std::size_t i = 0; i < kPageEvents - kNewEvents; ++i) state.seen.insert(event_id(i));
  for (std::size_t i = 0; state.seen.size() < feed::DeliveryState::kSeenLimit; ++i) {
    state.seen.insert("old_" + std::to_string(i));
  }
  return state;
}

void BM_PollCycle(benchmark::State& bench) {
  std::string folder = (std::filesystem::temp_directory_path() / "kestrin-poll-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    bench.SkipWithError("no temporary folder");
    return;
  }
  const std::string delivery_path = folder + "/test.kestrin.Kestrin/delivery.json";

  auto state = std::make_shared<state::RuntimeState>(false);
  state->notifications_allowed->store(true);
  state->user_agent.with([](std::string& ua) {
    ua = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  });
  state->permission_owners.with([](std::set<std::uint64_t>& owners) { owners.insert(kOwner); });

  std::size_t notified = 0;
  std::size_t notify_bytes = 0;
  std::int64_t badge = -1;
  bool saved = true;
  FeedCycleDeps deps;
  deps.state = state;
  deps.hosts = policy::test_hosts();
  deps.session = std::make_shared<FixedSession>();
  deps.badge = [&](std::int64_t count) { badge = count; };
  deps.notify = [&](const std::string& id, const std::string& title, const std::string& body) {
    ++notified;
    notify_bytes += build_notify_call(id, title, body);
  };
  deps.request_permission = [] {};
  // With the argument 0 the state is encoded but not written: the difference is the file's
  // cost (write, flush to the disk, rename).
  const bool to_file = bench.range(0) != 0;
  deps.persist_delivery = [&](const feed::DeliveryState& d) {
    const std::string text = feed::write_delivery_state(d);
    if (to_file) saved = files::write_file_replacing(delivery_path, text) && saved;
    benchmark::DoNotOptimize(text);
  };
  deps.persist_owners = [](const std::set<std::uint64_t>&) {};

  ReadyService service;
  const feed::DeliveryState before = seen_state();
  for (auto _ : bench) {
    bench.PauseTiming();
    state->delivery.with([&](feed::DeliveryState& d) { d = before; });
    notified = 0;
    bench.ResumeTiming();
    poll_once(deps, service);
  }
  if (notified != kNewEvents || badge != 12 || !saved) {
    bench.SkipWithError("the cycle did not notify 100 events, set the badge and save");
  }
  bench.counters["notified"] = static_cast<double>(notified);
  bench.counters["feed_bytes"] = static_cast<double>(service.feed_bytes());
  bench.counters["notify_bytes"] =
      static_cast<double>(notify_bytes) /
      static_cast<double>(std::max<std::int64_t>(bench.iterations(), 1));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PollCycle)->ArgName("file")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrin::app

BENCHMARK_MAIN();
