#include "http/transfer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "http/client.h"
#include "http/proxy_resolvers.h"

namespace kestrin::http {
namespace internal {
namespace {

// The multi handles alive in the process. The lock is held while a handle is woken and while
// one leaves the list, so that cancel_all() never wakes a handle that is being cleaned up.
struct Registry {
  std::mutex mutex;
  std::vector<CURLM*> handles;  // guarded by mutex
  std::atomic<bool> cancelled{false};
};

Registry& registry() {
  static Registry* const shared = new Registry;  // never destroyed: requests may run until exit
  return *shared;
}

// How long one wait may last when libcurl asks for none shorter. Only a bound: libcurl's own
// timers (the request's time-out among them) and cancel_all() end a wait earlier.
constexpr int kMaxWaitMs = 1000;

}  // namespace

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

bool cancelled() { return registry().cancelled.load(); }

std::unique_ptr<Multi> Multi::create() {
  if (!curl_ready()) return nullptr;
  CURLM* const handle = curl_multi_init();
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<Multi>(new Multi(handle));
}

Multi::Multi(CURLM* handle) : handle_(handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.handles.push_back(handle_);
}

Multi::~Multi() {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.handles.erase(std::remove(r.handles.begin(), r.handles.end(), handle_), r.handles.end());
  }
  curl_multi_cleanup(handle_);
}

Multi::Outcome Multi::run(CURL* easy) {
  Outcome outcome;
  if (cancelled()) {
    outcome.cancelled = true;
    return outcome;
  }
  if (curl_multi_add_handle(handle_, easy) != CURLM_OK) {
    outcome.code = CURLE_FAILED_INIT;
    return outcome;
  }
  for (;;) {
    // The flag is read after every wait. A wake-up given before the wait starts is kept for
    // it (curl_multi_wakeup's contract), so a cancel between this test and the wait still ends
    // the wait at once.
    if (cancelled()) {
      outcome.cancelled = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(handle_, &running) != CURLM_OK) {
      outcome.code = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    bool done = false;
    while (CURLMsg* message = curl_multi_info_read(handle_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        outcome.code = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (running == 0) {
      // Not running and no result: cannot happen with a well-behaved libcurl; never spin.
      outcome.code = CURLE_FAILED_INIT;
      break;
    }
    if (curl_multi_poll(handle_, nullptr, 0, kMaxWaitMs, nullptr) != CURLM_OK) {
      outcome.code = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(handle_, easy);
  return outcome;
}

}  // namespace internal

void cancel_all() {
  internal::Registry& r = internal::registry();
  r.cancelled.store(true);
  {
    std::lock_guard lock(r.mutex);
    for (CURLM* handle : r.handles) curl_multi_wakeup(handle);
  }
  // Requests still asking the desktop for their route.
  internal::cancel_lookups();
}

}  // namespace kestrin::http
