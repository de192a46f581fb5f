#include "http/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrin::http {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// The test service of testdata/tls_server.py, started once for the whole suite: a TLS server
// for app.kestrin.test with a certificate from a throw-away CA, a plain HTTP server and a port
// that accepts connections and stays silent.
struct TestService {
  pid_t pid = -1;
  int to_server = -1;  // the server runs until this pipe closes
  std::filesystem::path dir;
  int https_port = 0;
  int http_port = 0;
  int silent_port = 0;
  std::string ca_file;

  ~TestService() {
    if (to_server >= 0) {
      close(to_server);
    }
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (!dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
};

bool have_program(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Starts the service; on failure `error` says why.
std::unique_ptr<TestService> start_service(std::string& error) {
  auto service = std::make_unique<TestService>();
  std::string pattern = std::filesystem::temp_directory_path() / "kestrin-http-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "mkdtemp failed";
    return nullptr;
  }
  service->dir = pattern;

  int in_pipe[2];
  int out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) {
    error = "pipe failed";
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  const std::string script = std::string(KESTRIN_HTTP_TESTDATA_DIR) + "/tls_server.py";
  const std::string dir = service->dir.string();
  char python[] = "python3";
  std::vector<char*> argv = {python, const_cast<char*>(script.c_str()),
                             const_cast<char*>(dir.c_str()), nullptr};
  const int spawned =
      posix_spawnp(&service->pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  service->to_server = in_pipe[1];
  if (spawned != 0) {
    service->pid = -1;
    close(out_pipe[0]);
    error = "could not start python3";
    return nullptr;
  }

  // The first line says where the service listens; end of file means it did not start.
  std::string line;
  char c = 0;
  while (read(out_pipe[0], &c, 1) == 1 && c != '\n') {
    line += c;
  }
  close(out_pipe[0]);
  std::istringstream words(line);
  std::string word;
  words >> word;
  if (word != "ready") {
    error = "the test service did not start: \"" + line + "\"";
    return nullptr;
  }
  while (words >> word) {
    const auto eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (key == "https") {
      service->https_port = std::stoi(value);
    } else if (key == "http") {
      service->http_port = std::stoi(value);
    } else if (key == "silent") {
      service->silent_port = std::stoi(value);
    } else if (key == "ca") {
      service->ca_file = value;
    }
  }
  return service;
}

// A local port with nothing listening: bound once to get a free number, then closed.
int closed_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

class Reachable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Proxies from the environment would take the requests elsewhere.
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    if (!have_program("python3") || !have_program("openssl")) {
      skip_reason_ = new std::string("python3 and openssl are needed for the test service");
      return;
    }
    std::string error;
    service_ = start_service(error).release();
    if (service_ == nullptr) {
      start_error_ = new std::string(error);
    }
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete skip_reason_;
    skip_reason_ = nullptr;
    delete start_error_;
    start_error_ = nullptr;
  }
  void SetUp() override {
    if (skip_reason_ != nullptr) {
      GTEST_SKIP() << *skip_reason_;
    }
    ASSERT_EQ(start_error_, nullptr) << *start_error_;
  }

  static std::string app(std::string_view path) {
    return "https://app.kestrin.test:" + std::to_string(service_->https_port) + std::string(path);
  }
  // Trusts the test CA and finds app.kestrin.test on 127.0.0.1.
  static ReachOptions trusting(std::chrono::milliseconds timeout = 10s) {
    ReachOptions options;
    options.timeout = timeout;
    options.ca_file = service_->ca_file;
    options.resolve = "app.kestrin.test:" + std::to_string(service_->https_port) + ":127.0.0.1";
    return options;
  }

  static TestService* service_;
  static std::string* skip_reason_;
  static std::string* start_error_;
};

TestService* Reachable::service_ = nullptr;
std::string* Reachable::skip_reason_ = nullptr;
std::string* Reachable::start_error_ = nullptr;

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
  const ReachOptions options = trusting();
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
  const std::string plain = "http://127.0.0.1:" + std::to_string(service_->http_port) + "/ok";
  EXPECT_FALSE(reachable(plain, trusting()));
  // A redirect to the plain server, which would answer 200, is not followed.
  EXPECT_FALSE(reachable(app("/moved-http"), trusting()));
  // And neither request reached the plain server.
  EXPECT_TRUE(reachable(app("/plain-untouched"), trusting()));
}

TEST_F(Reachable, RefusesServersItCannotTrust) {
  // The test CA is not in the system's bundle.
  ReachOptions system_trust = trusting();
  system_trust.ca_file.clear();
  EXPECT_FALSE(reachable(app("/ok"), system_trust));

  // The certificate names app.kestrin.test, not the host asked for.
  ReachOptions other_name = trusting();
  other_name.resolve = "other.kestrin.test:" + std::to_string(service_->https_port) + ":127.0.0.1";
  EXPECT_FALSE(reachable(
      "https://other.kestrin.test:" + std::to_string(service_->https_port) + "/ok", other_name));

  // By address, the name in the certificate does not match either.
  EXPECT_FALSE(
      reachable("https://127.0.0.1:" + std::to_string(service_->https_port) + "/ok", trusting()));
}

TEST_F(Reachable, GivesUpWhenNoAnswerComesInTime) {
  // The request arrives over TLS, the answer never comes.
  EXPECT_FALSE(reachable(app("/hang"), trusting(1s)));
  // The connection is accepted, then nothing at all: not even the TLS handshake.
  ReachOptions silent = trusting(1s);
  silent.resolve = "app.kestrin.test:" + std::to_string(service_->silent_port) + ":127.0.0.1";
  EXPECT_FALSE(reachable(
      "https://app.kestrin.test:" + std::to_string(service_->silent_port) + "/ok", silent));
  // No time at all.
  EXPECT_FALSE(reachable(app("/ok"), trusting(0ms)));
  EXPECT_FALSE(reachable(app("/ok"), trusting(-1ms)));
}

TEST_F(Reachable, IsFalseWhenThereIsNoServer) {
  const int port = closed_port();
  ASSERT_NE(port, 0);
  ReachOptions options = trusting();
  options.resolve = "app.kestrin.test:" + std::to_string(port) + ":127.0.0.1";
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
