// For tests only: a ProxyResolver (http/proxy.h) with fixed answers, in place of the desktop's,
// through ClientOptions::proxies. Keeps every URI it was asked about. Header-only.
//
//   auto proxies = std::make_shared<http::testing::FixedProxies>();      // "direct://" for all
//   proxies->answer("https://app.kestrin.test:443", {"http://127.0.0.1:3128"});
//   options.proxies = proxies;
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/proxy.h"

namespace kestrin::http::testing {

class FixedProxies final : public ProxyResolver {
 public:
  // `all`: the answers for every URI without answers of its own.
  explicit FixedProxies(std::vector<std::string> all = {"direct://"}) : all_(std::move(all)) {}

  // The answers for `uri` ("https://host:port").
  void answer(const std::string& uri, std::vector<std::string> answers) {
    std::lock_guard lock(mutex_);
    by_uri_[uri] = std::move(answers);
  }
  // Every lookup fails (kFailed) from now on.
  void fail() {
    std::lock_guard lock(mutex_);
    failing_ = true;
  }
  // Every lookup takes this long before it answers (or gives up at its deadline: kTimeout).
  void delay(std::chrono::milliseconds time) {
    std::lock_guard lock(mutex_);
    delay_ = time;
  }

  Result<std::vector<std::string>, LookupError> lookup(
      const std::string& uri, std::chrono::steady_clock::time_point deadline) override {
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(uri);
      delay = delay_;
    }
    if (delay.count() > 0) {
      const auto ready = std::chrono::steady_clock::now() + delay;
      std::this_thread::sleep_until(std::min(ready, deadline));
      if (ready > deadline) return Err{LookupError::kTimeout};
    }
    std::lock_guard lock(mutex_);
    if (failing_) return Err{LookupError::kFailed};
    const auto found = by_uri_.find(uri);
    return found != by_uri_.end() ? found->second : all_;
  }

  // Every URI asked about, in order.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> all_;                            // guarded by mutex_
  std::map<std::string, std::vector<std::string>> by_uri_;  // guarded by mutex_
  std::vector<std::string> asked_;                          // guarded by mutex_
  bool failing_ = false;                                    // guarded by mutex_
  std::chrono::milliseconds delay_{0};                      // guarded by mutex_
};

}  // namespace kestrin::http::testing
