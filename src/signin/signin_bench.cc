/*
 * Times callback parsing on one well-formed link and one whose state holds a percent escape, and
 * times the start of an attempt with its random draws, hash and URL building.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "signin/callback.h"
#include "signin/signin.h"

namespace {

using kestrin::signin::Clock;
using kestrin::signin::kCallbackPrefix;
using kestrin::signin::parse_callback;
using kestrin::signin::SignIn;

const std::string kValid = std::string(kCallbackPrefix) + "state=" + std::string(43, 's') +
                           "&code=" + std::string(43, 'c');
// Forty letters plus the three characters of "%41" keep the raw state at 43 characters, so its
// length alone does not set it apart from kValid.
const std::string kPercent = std::string(kCallbackPrefix) + "state=" + std::string(40, 's') +
                             "%41&code=" + std::string(43, 'c');

void BM_ParseCallbackValid(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(parse_callback(kValid));
}
BENCHMARK(BM_ParseCallbackValid);

void BM_ParseCallbackRefusedEarly(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(parse_callback(kPercent));
}
BENCHMARK(BM_ParseCallbackRefusedEarly);

void BM_Start(benchmark::State& st) {
  SignIn s;
  for (auto _ : st) benchmark::DoNotOptimize(s.start("google", "app.kestrin.test", Clock::now()));
}
BENCHMARK(BM_Start);

}  // namespace

BENCHMARK_MAIN();
