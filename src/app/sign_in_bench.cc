// The sign-in's own work on the main thread, per event: the card's script made for a state
// (each card change), and the session cookies of a signed-in answer parsed and picked (once per
// sign-in). The rest of the main thread's part is handing these to WebKit, which answers later.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/cookie_store.h"
#include "policy/sign_in_card.h"

namespace kestrin::app {
namespace {

void BM_CardScript(benchmark::State& state) {
  for (auto _ : state) {
    std::string script = policy::card_script(policy::CardState::kWorking);
    benchmark::DoNotOptimize(script);
  }
}
BENCHMARK(BM_CardScript);

void BM_SessionCookies(benchmark::State& state) {
  const std::vector<std::string> answer = {
      "kn_web=7f3c9a1e0b5d4c2fa8e6d1b0c9f2e4a7; Path=/; Max-Age=2592000; Secure; HttpOnly; "
      "SameSite=Lax",
      "kn_theme=dark; Path=/; Max-Age=31536000"};
  for (auto _ : state) {
    std::size_t kept = 0;
    for (const std::string& value : answer) {
      platform::SoupCookiePtr cookie = platform::parse_set_cookie(value, "app.kestrin.test");
      if (cookie && platform::cookie_record(cookie.get()).name == "kn_web") ++kept;
    }
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_SessionCookies);

}  // namespace
}  // namespace kestrin::app

BENCHMARK_MAIN();
