#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "feed/records.h"
#include "policy/hosts.h"
#include "policy/test_hosts.h"

namespace kestrin::feed {
namespace {

constexpr std::size_t kPageSize = 1100;

std::string event_id(std::size_t i) { return "evt_01HZX" + std::to_string(100000 + i); }

// A page as the service sends it: mostly relative app paths, some absolute app-host
// addresses, a few links elsewhere and a few oversized titles.
std::vector<Event> make_page() {
  std::vector<Event> page;
  page.reserve(kPageSize);
  for (std::size_t i = 0; i < kPageSize; ++i) {
    Event e;
    e.id = event_id(i);
    e.title = i % 97 == 0 ? std::string(450, 't') : "New booking request from Alex";
    e.body = "Saturday 14:00, two guests. Tap to answer the request before it expires.";
    if (i % 50 == 0) {
      e.url = "https://elsewhere.test/app/x";
    } else if (i % 7 == 0) {
      e.url = "https://app.kestrin.test/app/requests/" + std::to_string(i) + "?tab=details";
    } else {
      e.url = "/app/requests/" + std::to_string(i);
    }
    page.push_back(std::move(e));
  }
  return page;
}

// `shown` of the page's events already seen, plus older ids up to 2000 in all.
DeliveryState make_state(std::size_t shown) {
  DeliveryState state{.owner = 42, .cursor = 1000, .seen = {}};
  for (std::size_t i = 0; i < shown; ++i) state.seen.insert(event_id(i));
  for (std::size_t i = 0; state.seen.size() < DeliveryState::kSeenLimit; ++i) {
    state.seen.insert("old_" + std::to_string(i));
  }
  return state;
}

// The first argument is how many of the page's events were shown before: with 1000, the walk
// reaches the end with about a hundred new events; with 0, it stops at the hundredth kept event.
void BM_Pending(benchmark::State& bench) {
  const std::vector<Event> page = make_page();
  const DeliveryState state = make_state(static_cast<std::size_t>(bench.range(0)));
  std::size_t kept = 0;
  for (auto _ : bench) {
    auto result = state.pending(page, policy::test_hosts());
    kept = result.size();
    benchmark::DoNotOptimize(result);
  }
  bench.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_Pending)->Arg(1000)->Arg(0)->Unit(benchmark::kMicrosecond);

// Reading the same page from its JSON text.
void BM_ReadFeed(benchmark::State& bench) {
  std::string text = R"({"ownerId":42,"cursor":1100,"events":[)";
  for (const Event& e : make_page()) {
    if (text.back() != '[') text += ',';
    text += R"({"id":")" + e.id + R"(","title":")" + e.title + R"(","body":")" + e.body +
            R"(","url":")" + e.url + R"("})";
  }
  text += "]}";
  for (auto _ : bench) {
    auto feed = read_feed(text);
    benchmark::DoNotOptimize(feed);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadFeed)->Unit(benchmark::kMicrosecond);

// Saving and loading a full delivery state.
void BM_DeliveryStateRoundTrip(benchmark::State& bench) {
  const DeliveryState state = make_state(1000);
  for (auto _ : bench) {
    auto back = read_delivery_state(write_delivery_state(state));
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_DeliveryStateRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrin::feed

BENCHMARK_MAIN();
