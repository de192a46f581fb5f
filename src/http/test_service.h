// For the http module's tests only: the test service of testdata/tls_server.py (a real TLS
// server for app.kestrin.test with a certificate from a throw-away CA on two ports, a plain HTTP
// server, a port that accepts connections and stays silent, and the proxies that reach the TLS
// server: HTTP, HTTP with credentials, HTTPS and SOCKS5), started once per test binary.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kestrin::http::testing {

inline constexpr std::string_view kHost = "app.kestrin.test";
// What the proxy at auth_proxy_port asks for.
inline constexpr std::string_view kProxyUser = "kestrin";
inline constexpr std::string_view kProxyPassword = "pa:ss@word";

struct TestService {
  pid_t pid = -1;
  int to_server = -1;  // the server runs until this pipe closes
  std::filesystem::path dir;
  int https_port = 0;
  int second_port = 0;  // the same service on another port: another origin
  int http_port = 0;
  int silent_port = 0;
  int proxy_port = 0;       // an HTTP proxy (CONNECT)
  int auth_proxy_port = 0;  // the same, asking for kProxyUser / kProxyPassword
  int tls_proxy_port = 0;   // an HTTPS proxy, its certificate for app.kestrin.test
  int socks_port = 0;       // a SOCKS5 proxy
  std::string ca_file;

  TestService() = default;
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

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

  // Lets every request held at /held answer 200, now and later.
  bool release() const {
    constexpr std::string_view kLine = "release\n";
    return write(to_server, kLine.data(), kLine.size()) == static_cast<ssize_t>(kLine.size());
  }

  // https://app.kestrin.test:PORT/path
  std::string app(std::string_view path) const {
    return "https://" + std::string(kHost) + ":" + std::to_string(https_port) + std::string(path);
  }
  // What the proxy resolver is asked for a request to app.kestrin.test on `port`.
  static std::string origin(int port) {
    return "https://" + std::string(kHost) + ":" + std::to_string(port);
  }
  // libcurl's CURLOPT_RESOLVE entry that finds app.kestrin.test:`port` on 127.0.0.1.
  static std::string resolve_entry(int port) {
    return std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1";
  }
};

inline bool have_program(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Proxies from the environment would take the requests elsewhere.
inline void clear_proxy_environment() {
  for (const char* name :
       {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
}

// Starts the service; on failure `error` says why.
inline std::unique_ptr<TestService> start_service(std::string& error) {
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
    } else if (key == "https2") {
      service->second_port = std::stoi(value);
    } else if (key == "proxy") {
      service->proxy_port = std::stoi(value);
    } else if (key == "authproxy") {
      service->auth_proxy_port = std::stoi(value);
    } else if (key == "tlsproxy") {
      service->tls_proxy_port = std::stoi(value);
    } else if (key == "socks") {
      service->socks_port = std::stoi(value);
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
inline int closed_port() {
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

// The suite-wide service: a fixture derives from this and calls service() in its tests.
// Skips every test when python3 or openssl is missing; fails them when the service does not
// start.
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clear_proxy_environment();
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

  static const TestService& service() { return *service_; }

 private:
  static inline TestService* service_ = nullptr;
  static inline std::string* skip_reason_ = nullptr;
  static inline std::string* start_error_ = nullptr;
};

}  // namespace kestrin::http::testing
