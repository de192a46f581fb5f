/*
 * Times cookie_header over a fixed list of 200 cookies, 150 of which end up in the header. The
 * list and the hosts are built once before the timed loop, and each pass then reads the same list,
 * so setup does not count. Since the rest fall out by domain, expiry or path, a pass covers the
 * filtering as well as the building of a long header.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "policy/cookies.h"
#include "policy/test_hosts.h"

namespace kestrin::policy {
namespace {

// Fixed instead of read from the clock, so the same cookies count as expired on each run.
constexpr std::int64_t kNow = 1'700'000'000;

// 200 cookies as a web view's store might list them: 150 that take part (distinct names,
// app and root host, a few paths and expiries), 20 of other hosts, 15 expired and 15 on paths
// outside /api/v1/web/, in a fixed shuffled order.
// "prefix" followed by n in decimal.
std::string numbered(std::string_view prefix, int n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

// Names of cookies that take part must stay distinct: two of them with one name and different
// values would make cookie_header give nothing, and that outcome would be timed instead.
std::vector<Cookie> make_cookies() {
  std::vector<Cookie> cookies;
  const char* const good_paths[] = {"/", "/api", "/api/v1/web", "/api/v1/web/"};
  for (int i = 0; i < 150; ++i) {
    Cookie c;
    c.name = numbered("pref_", i);
    c.value = numbered("v", i * 7919) + "-abcdefghijklmnopqrstuvwxyz0123456789";
    c.domain = i % 3 == 0 ? ".kestrin.test" : "app.kestrin.test";
    c.path = good_paths[i % 4];
    // Even numbers expire 86,400 seconds after kNow and odd ones are session cookies, so both
    // kinds that pass the expiry check occur.
    if (i % 2 == 0) {
      c.expires = kNow + 86'400;
    }
    cookies.push_back(std::move(c));
  }
  const char* const other_domains[] = {"evil.test", "api.kestrin.test", "sub.app.kestrin.test",
                                       "book.kestrin.test"};
  for (int i = 0; i < 20; ++i) {
    cookies.push_back(Cookie{.name = numbered("ext_", i),
                             .value = "x",
                             .domain = other_domains[i % 4],
                             .path = "/",
                             .expires = std::nullopt});
  }
  // The first of these expires exactly at kNow (60 * 0), which already counts as expired because
  // an expiry must be strictly later.
  for (int i = 0; i < 15; ++i) {
    cookies.push_back(Cookie{.name = numbered("old_", i),
                             .value = "y",
                             .domain = "app.kestrin.test",
                             .path = "/",
                             .expires = kNow - 60 * i});
  }
  const char* const bad_paths[] = {"/app", "/api/v2", "/api/v1/web/x"};
  for (int i = 0; i < 15; ++i) {
    cookies.push_back(Cookie{.name = numbered("path_", i),
                             .value = "z",
                             .domain = "app.kestrin.test",
                             .path = bad_paths[i % 3],
                             .expires = std::nullopt});
  }
  // The constant seed keeps the order the same from run to run with a given standard library.
  std::mt19937 shuffle_source(20240601);
  std::shuffle(cookies.begin(), cookies.end(), shuffle_source);
  return cookies;
}

void BM_CookieHeader200(benchmark::State& state) {
  const std::vector<Cookie> cookies = make_cookies();
  const Hosts hosts = test_hosts();
  for (auto _ : state) {
    auto header = cookie_header(cookies, kNow, hosts);
    // Without this the compiler could drop work whose result is never used.
    benchmark::DoNotOptimize(header);
  }
  // Counts cookies read, 200 a pass, so the reported rate is per cookie of the store and not per
  // header.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cookies.size()));
}
BENCHMARK(BM_CookieHeader200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrin::policy

BENCHMARK_MAIN();
