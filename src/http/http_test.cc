#include "http/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/test_service.h"
#include "http/testing/fake_client.h"
#include "http/testing/fixed_proxies.h"

namespace kestrin::http {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using testing::closed_port;

class Reachable : public testing::ServiceTest {
 protected:
  static std::string app(std::string_view path) { return service().app(path); }
  // The check's own options; trusts the test CA, finds app.kestrin.test on 127.0.0.1 and goes
  // direct.
  static ClientOptions trusting(std::chrono::milliseconds timeout = 10s) {
    ClientOptions options = reachability_options();
    options.timeout = timeout;
    options.ca_file = service().ca_file;
    options.resolve = {testing::TestService::resolve_entry(service().https_port)};
    options.proxies = std::make_shared<testing::FixedProxies>();
    return options;
  }
};

struct StatusCase {
  std::string_view path;
  bool expected;
};

TEST_F(Reachable, RunsFromSeveralThreadsAtOnce) {
  // The first requests of the process race for libcurl's global set-up (the first test of the
  // file, so that this holds also when the whole file runs in one process).
  constexpr int kThreads = 6;
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  const ClientOptions options = trusting();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] =
          reachable(app(i % 2 == 0 ? "/ok" : "/unavailable"), options) ? 1 : 0;
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)], i % 2 == 0 ? 1 : 0) << i;
  }
}

TEST_F(Reachable, IsTrueExactlyWhenTheFinalStatusIsSuccess) {
  const StatusCase cases[] = {
      {"/ok", true},
      {"/no-content", true},
      {"/unavailable", false},
      {"/missing", false},
      // Redirects are followed, to the final answer; their bodies are not needed.
      {"/moved-ok", true},
      {"/moved-relative", true},
      {"/moved-missing", false},
      {"/moved-no-location", false},
      // At most ten redirects.
      {"/chain/1", true},
      {"/chain/10", true},
      {"/chain/11", false},
      {"/loop", false},
      // The body is not read: a 200 whose body never ends is an answer.
      {"/endless", true},
      // No cookies are kept across a redirect, and no User-Agent of our own is sent.
      {"/set-cookie", true},
      {"/needs-no-user-agent", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reachable(app(c.path), trusting()), c.expected) << c.path;
  }
}

TEST_F(Reachable, SpeaksOnlyHttps) {
  const std::string plain = "http://127.0.0.1:" + std::to_string(service().http_port) + "/ok";
  EXPECT_FALSE(reachable(plain, trusting()));
  // A redirect to the plain server, which would answer 200, is not followed.
  EXPECT_FALSE(reachable(app("/moved-http"), trusting()));
  // And neither request reached the plain server.
  EXPECT_TRUE(reachable(app("/plain-untouched"), trusting()));
}

TEST_F(Reachable, RefusesServersItCannotTrust) {
  // The test CA is not in the system's bundle.
  ClientOptions system_trust = trusting();
  system_trust.ca_file.clear();
  EXPECT_FALSE(reachable(app("/ok"), system_trust));

  // The certificate names app.kestrin.test, not the host asked for.
  ClientOptions other_name = trusting();
  other_name.resolve = {"other.kestrin.test:" + std::to_string(service().https_port) +
                        ":127.0.0.1"};
  EXPECT_FALSE(reachable(
      "https://other.kestrin.test:" + std::to_string(service().https_port) + "/ok", other_name));

  // By address, the name in the certificate does not match either.
  EXPECT_FALSE(
      reachable("https://127.0.0.1:" + std::to_string(service().https_port) + "/ok", trusting()));
}

TEST_F(Reachable, GivesUpWhenNoAnswerComesInTime) {
  // The request arrives over TLS, the answer never comes.
  EXPECT_FALSE(reachable(app("/hang"), trusting(1s)));
  // The connection is accepted, then nothing at all: not even the TLS handshake.
  ClientOptions silent = trusting(1s);
  silent.resolve = {"app.kestrin.test:" + std::to_string(service().silent_port) + ":127.0.0.1"};
  EXPECT_FALSE(reachable(
      "https://app.kestrin.test:" + std::to_string(service().silent_port) + "/ok", silent));
  // No time at all.
  EXPECT_FALSE(reachable(app("/ok"), trusting(0ms)));
  EXPECT_FALSE(reachable(app("/ok"), trusting(-1ms)));
}

TEST_F(Reachable, IsFalseWhenThereIsNoServer) {
  const int port = closed_port();
  ASSERT_NE(port, 0);
  ClientOptions options = trusting();
  options.resolve = {"app.kestrin.test:" + std::to_string(port) + ":127.0.0.1"};
  EXPECT_FALSE(reachable("https://app.kestrin.test:" + std::to_string(port) + "/", options));
  // A name that does not resolve (.invalid never does).
  EXPECT_FALSE(reachable("https://kestrin.invalid/", trusting()));
}

TEST_F(Reachable, IsFalseForTextThatIsNoAddress) {
  for (const std::string_view text : {"", "app.kestrin.test", "https://", "not a url",
                                      "ftp://app.kestrin.test/", "file:///etc/hostname"}) {
    EXPECT_FALSE(reachable(text, trusting())) << text;
  }
  // The address is used whole, even with a NUL inside.
  EXPECT_FALSE(reachable(app("/ok") + std::string("\0/missing", 9), trusting()));
}

}  // namespace
}  // namespace kestrin::http
