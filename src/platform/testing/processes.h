// Helper processes for tests (used by tests only): a display server, a bus daemon, a fake
// service. Each is owned by a ChildProcess, which stops it when it goes, and each dies with the
// test program however that ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::platform::testing {

// One started process. The destructor ends it (SIGTERM) and waits for it, so no process outlives
// its test and none is left a zombie.
class ChildProcess {
 public:
  ChildProcess() noexcept = default;
  explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  pid_t pid() const noexcept { return pid_; }
  explicit operator bool() const noexcept { return pid_ > 0; }

  // Waits for the process to end by itself and returns its wait status (see waitpid); -1 when
  // there is no process.
  int wait() noexcept {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t waited = -1;
    do {
      waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    pid_ = -1;
    return waited < 0 ? -1 : status;
  }

  // Ends the process and waits for it; nothing to do when there is none.
  void stop() noexcept {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A process started with spawn_with_ready_fd, and the line it wrote when it was ready.
struct ReadyProcess {
  ChildProcess process;
  std::string ready_line;
};

namespace internal {

// Starts argv[0] (looked up on PATH) with stdin, stdout and stderr on /dev/null and, when
// `ready_fd` is set, that descriptor as its descriptor 3. The child gets SIGTERM when the test
// program ends. -1 when no process could be made; a program that cannot be run exits with 127.
inline pid_t start_process(const std::vector<std::string>& argv, int ready_fd) {
  if (argv.empty()) return -1;
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);  // the test program ended before prctl took hold
  const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ::dup2(quiet, 0);
  ::dup2(quiet, 1);
  ::dup2(quiet, 2);
  if (ready_fd >= 0) {
    if (ready_fd == 3) {
      ::fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else {
      ::dup2(ready_fd, 3);  // a fresh descriptor: open across exec
    }
  }
  ::execvp(args[0], args.data());
  ::_exit(127);
}

}  // namespace internal

// Starts `argv` (argv[0] looked up on PATH) with its standard streams on /dev/null. Nothing when
// no process could be made (a program that cannot be run exits at once with 127).
inline std::optional<ChildProcess> spawn(const std::vector<std::string>& argv) {
  const pid_t pid = internal::start_process(argv, -1);
  if (pid < 0) return std::nullopt;
  return ChildProcess(pid);
}

// Starts `argv` like spawn, with the write end of a pipe as its descriptor 3, and waits (within
// `patience`) for the first line the program writes there: the readiness message of programs
// such as `Xvfb -displayfd 3` or `dbus-daemon --print-address=3`. Nothing, with the process
// stopped, when it could not start, closed the pipe without a line, or took longer.
inline std::optional<ReadyProcess> spawn_with_ready_fd(
    const std::vector<std::string>& argv,
    std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = internal::start_process(argv, ready[1]);
  ::close(ready[1]);
  if (pid < 0) {
    ::close(ready[0]);
    return std::nullopt;
  }
  ReadyProcess started{ChildProcess(pid), {}};
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool complete = false;
  while (!complete) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{ready[0], POLLIN, 0};
    const int polled = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char c = 0;
    const ssize_t n = ::read(ready[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed without a full line
    if (c == '\n') {
      complete = true;
    } else {
      started.ready_line += c;
    }
  }
  ::close(ready[0]);
  if (!complete || started.ready_line.empty()) return std::nullopt;  // the process is stopped
  return started;
}

}  // namespace kestrin::platform::testing
