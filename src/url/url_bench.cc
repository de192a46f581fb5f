// Parsing speed over the web-platform-tests inputs.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"
#include "url/wpt_data.h"

namespace kestrin::url {
namespace {

// Measures URL parsing throughput with Google Benchmark. The JSON data is loaded and its bases are
// parsed before the timed loop starts, so the figures cover only the parsing of inputs, each
// against its ready-made base. An unreadable data file yields an empty case list, which the
// benchmark reports as an error.
struct Case {
  std::string input;
  std::optional<Url> base;  // parsed once; nothing for cases without a base (or a bad one)
};

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  const nlohmann::json data = load_wpt_url_data(KESTRIN_TEST_DATA_DIR "/urltestdata.json");
  if (!data.is_array()) return cases;
  for (const nlohmann::json& entry : data) {
    if (!entry.is_object()) continue;
    const auto input = entry.find("input");
    if (input == entry.end() || !input->is_string()) continue;
    Case c{input->get<std::string>(), std::nullopt};
    const auto base = entry.find("base");
    // A base that fails to parse leaves this empty, and the input is then timed without a base
    // instead of being dropped.
    if (base != entry.end() && base->is_string()) c.base = Url::parse(base->get<std::string>());
    cases.push_back(std::move(c));
  }
  return cases;
}

// One iteration parses every input of the data set against its base.
void BM_ParseWptInputs(benchmark::State& state) {
  const std::vector<Case> cases = load_cases();
  if (cases.empty()) {
    state.SkipWithError("cannot load urltestdata.json");
    return;
  }
  for (auto _ : state) {
    for (const Case& c : cases) {
      std::optional<Url> u = Url::parse(c.input, c.base ? &*c.base : nullptr);
      benchmark::DoNotOptimize(u);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases.size()));
  state.counters["inputs"] = static_cast<double>(cases.size());
  // The rate divides total inputs by CPU seconds, and the inversion turns that into seconds per
  // input: 1000 inputs in 0.002 s give 2 microseconds.
  state.counters["cpu_per_input"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(cases.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseWptInputs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrin::url

BENCHMARK_MAIN();
