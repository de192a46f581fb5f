// cancel_all() holds for the rest of the process, so it has a test binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "base/strict_json.h"
#include "http/client.h"
#include "http/http.h"
#include "http/proxy_resolvers.h"
#include "http/test_resolvers.h"
#include "http/test_service.h"
#include "http/testing/fixed_proxies.h"

namespace kestrin::http {
namespace {

using std::chrono_literals::operator""s;
using std::chrono_literals::operator""ms;

// Long enough that a request still running when the test looks has not timed out on its own:
// only cancel_all() can end it with kCancelled.
constexpr std::chrono::seconds kLong{120};
// A generous bound for what should happen at once; reaching it means a bug.
constexpr std::chrono::seconds kPatience{30};

class Cancel : public testing::ServiceTest {
 protected:
  static ClientOptions trusting(int port) {
    ClientOptions options;
    options.timeout = kLong;
    options.ca_file = service().ca_file;
    options.resolve = {testing::TestService::resolve_entry(port)};
    options.proxies = std::make_shared<testing::FixedProxies>();
    return options;
  }
  static std::unique_ptr<Client> client(int port) {
    auto made = make_client(trusting(port));
    EXPECT_TRUE(made);
    return made ? std::move(*made) : nullptr;
  }
  static std::string at(int port, std::string_view path) {
    return "https://app.kestrin.test:" + std::to_string(port) + std::string(path);
  }

  // The service's count of requests waiting at /held and of connections to the silent port.
  static std::pair<std::uint64_t, std::uint64_t> counts(Client& c) {
    Request request;
    request.url = service().app("/stats");
    auto result = c.send(request);
    std::uint64_t held = 0;
    std::uint64_t silent = 0;
    if (result) {
      if (auto doc = json::parse(result->body)) {
        json::Record r(*doc);
        r.u64("held", held);
        r.u64("silent", silent);
      }
    }
    return {held, silent};
  }
};

template <class T>
bool ready_in_time(std::future<T>& f) {
  return f.wait_for(kPatience) == std::future_status::ready;
}

TEST_F(Cancel, EndsRunningRequestsAndRefusesLaterOnes) {
  const int https = service().https_port;
  auto observer = client(https);
  ASSERT_TRUE(observer);
  const auto [held_before, silent_before] = counts(*observer);

  // Requests, each waiting on the network in its own way.
  auto at_held = std::async(std::launch::async, [&] {
    Request request;
    request.url = at(https, "/held");
    return client(https)->send(request);
  });
  auto at_silent = std::async(std::launch::async, [&] {
    Request request;
    request.url = at(service().silent_port, "/ok");
    return client(service().silent_port)->send(request);
  });
  std::atomic<bool> trickling{false};
  auto trickle = std::async(std::launch::async, [&] {
    Request request;
    request.url = at(https, "/trickle");
    request.body_sink = [&](std::string_view) {
      trickling = true;
      return true;
    };
    return client(https)->send(request);
  });
  auto reach = std::async(std::launch::async, [&] {
    ClientOptions options = trusting(https);
    options.max_redirects = reachability_options().max_redirects;
    options.read_body = false;
    return reachable(at(https, "/held"), options);
  });
  // One still asking the desktop (a GIO resolver that does not answer) for its route.
  GProxyResolver* const silent_resolver = testing::new_test_resolver(false);
  auto lookup = std::async(std::launch::async, [&] {
    ClientOptions options = trusting(https);
    options.proxies = internal::gio_resolver(silent_resolver);
    auto c = make_client(options);
    Request request;
    request.url = at(https, "/ok");
    return (*c)->send(request);
  });

  // Wait until all five are under way.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    const auto [held, silent] = counts(*observer);
    if (held >= held_before + 2 && silent >= silent_before + 1 && trickling &&
        testing::test_resolver_lookups > 0) {
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the requests did not start";
    std::this_thread::sleep_for(20ms);
  }

  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel_all();
  const bool all_ended = ready_in_time(at_held) && ready_in_time(at_silent) &&
                         ready_in_time(trickle) && ready_in_time(reach) && ready_in_time(lookup);
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  RecordProperty(
      "cancel_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // Had cancelling failed, the held requests would now get their 200 and fail the checks below.
  ASSERT_TRUE(service().release());
  EXPECT_TRUE(all_ended);

  for (auto* f : {&at_held, &at_silent, &trickle, &lookup}) {
    auto result = f->get();
    ASSERT_FALSE(result) << "status " << result->status;
    EXPECT_EQ(result.error(), Error::kCancelled) << to_string(result.error());
  }
  EXPECT_FALSE(reach.get());
  g_object_unref(silent_resolver);

  // Later requests end at once: on a client made before, on one made after, and reachable().
  Request later;
  later.url = service().app("/ok");
  auto on_old = observer->send(later);
  ASSERT_FALSE(on_old);
  EXPECT_EQ(on_old.error(), Error::kCancelled);
  auto fresh = make_client(trusting(https));
  ASSERT_TRUE(fresh);
  auto on_new = (*fresh)->send(later);
  ASSERT_FALSE(on_new);
  EXPECT_EQ(on_new.error(), Error::kCancelled);
  EXPECT_FALSE(reachable(service().app("/ok"), trusting(https)));
  // And a route's lookup is not even started.
  const int lookups = testing::test_resolver_lookups;
  ClientOptions asking = trusting(https);
  GProxyResolver* const resolver = testing::new_test_resolver(false);
  asking.proxies = internal::gio_resolver(resolver);
  g_object_unref(resolver);
  auto late = (*make_client(asking))->send(later);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), Error::kCancelled);
  EXPECT_EQ(testing::test_resolver_lookups, lookups);
}

}  // namespace
}  // namespace kestrin::http
