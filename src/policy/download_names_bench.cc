// unique_download_name against a taken-name test shaped like the download hook's: a candidate
// is taken when the Downloads folder has an entry of that name, or when the folder joined with
// the candidate is one of the paths reserved for downloads in progress.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "policy/download_names.h"

namespace kestrin::policy {
namespace {

constexpr std::string_view kDownloads = "/home/someone/Downloads";

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Folder {
  std::unordered_set<std::string, StringHash, std::equal_to<>> entries;
  std::vector<std::string> reserved;

  bool taken(std::string_view candidate) const {
    // Reservations are in memory and tested first; each candidate is compared with all of
    // them, as the hook does, before the folder is asked.
    std::string path(kDownloads);
    path += '/';
    path += candidate;
    if (std::any_of(reserved.begin(), reserved.end(),
                    [&path](const std::string& r) { return r == path; })) {
      return true;
    }
    return entries.contains(candidate);
  }
};

Folder make_folder(std::string_view stem, std::string_view extension, bool numbered_taken) {
  Folder folder;
  folder.entries.emplace(std::string(stem) + std::string(extension));
  if (numbered_taken) {
    for (int n = 2; n <= 9999; ++n) {
      folder.entries.emplace(std::string(stem) + " (" + std::to_string(n) + ")" +
                             std::string(extension));
    }
  }
  // 50 downloads in progress, under names that share the stem but not the candidates' form.
  for (int i = 0; i < 50; ++i) {
    folder.reserved.push_back(std::string(kDownloads) + "/" + std::string(stem) + "-" +
                              std::to_string(i) + std::string(extension));
  }
  return folder;
}

// The worst case: the name and all 9998 numbered names are taken; 9999 tests, then the
// process identifier.
void BM_UniqueDownloadNameAllTaken(benchmark::State& state) {
  const Folder folder = make_folder("Quarterly report", ".pdf", /*numbered_taken=*/true);
  const DownloadNameTaken taken = [&folder](std::string_view c) { return folder.taken(c); };
  for (auto _ : state) {
    auto name = unique_download_name("Quarterly report.pdf", taken, 31337);
    benchmark::DoNotOptimize(name);
  }
  state.SetItemsProcessed(state.iterations() * 9999);
}
BENCHMARK(BM_UniqueDownloadNameAllTaken)->Unit(benchmark::kMicrosecond);

// The common case: the name is taken once, (2) is free.
void BM_UniqueDownloadNameSecondFree(benchmark::State& state) {
  const Folder folder = make_folder("Quarterly report", ".pdf", /*numbered_taken=*/false);
  const DownloadNameTaken taken = [&folder](std::string_view c) { return folder.taken(c); };
  for (auto _ : state) {
    auto name = unique_download_name("Quarterly report.pdf", taken, 31337);
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_UniqueDownloadNameSecondFree);

void BM_SafeDownloadName(benchmark::State& state) {
  const std::string proposed = "  ..Quarterly report: Q3/2024 \u2014 \u00e9t\u00e9 final.pdf  ";
  for (auto _ : state) {
    auto name = safe_download_name(proposed);
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_SafeDownloadName);

}  // namespace
}  // namespace kestrin::policy

BENCHMARK_MAIN();
