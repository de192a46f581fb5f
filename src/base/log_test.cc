/*
 * Checks logging at two points. The first two tests catch lines in the test sink, which shows how
 * the parts are joined whatever GLib does with the line. The last one points the process's
 * descriptors 1 and 2 at temporary files, logs, restores them and then reads what really arrived
 * on each stream.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrin::log {
namespace {

TEST(Log, JoinsItsPartsIntoOneLineAndHandsItToTheTestSink) {
  std::vector<std::string> lines;
  // The sink refers to the local vector, so it has to be removed before the test returns.
  set_sink_for_testing([&](std::string_view text) { lines.emplace_back(text); });
  // The number takes the integral overload and true its bool branch, which gives "503" and "true".
  debug("feed: status ", 503, ", retry ", true);
  debug(std::string("delivery.json could not be written"));
  set_sink_for_testing({});
  debug("not seen");
  EXPECT_EQ(lines, (std::vector<std::string>{"feed: status 503, retry true",
                                             "delivery.json could not be written"}));
}

TEST(Log, WarningsAreLinesOfTheirOwnLevel) {
  std::vector<std::string> lines;
  set_sink_for_testing([&](std::string_view text) { lines.emplace_back(text); });
  warning("window: the web process ended");
  set_sink_for_testing({});
  EXPECT_EQ(lines, std::vector<std::string>{"window: the web process ended"});
}

// What the program's standard streams carry: every log line on standard error, debug lines only
// when asked for, nothing on standard output.
TEST(Log, EveryLineGoesToStandardErrorOnly) {
  char out_name[] = "/tmp/kestrin-log-out-XXXXXX";
  char err_name[] = "/tmp/kestrin-log-err-XXXXXX";
  const int out = mkstemp(out_name);
  const int err = mkstemp(err_name);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  // Empties the stdio buffers first, so earlier output does not land in the capture files.
  std::fflush(nullptr);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  dup2(out, 1);
  dup2(err, 2);
  use_stderr();
  setenv("G_MESSAGES_DEBUG", "kestrin", 1);
  debug("feed: status ", 503);
  unsetenv("G_MESSAGES_DEBUG");
  debug("feed: not shown");
  warning("window: the web process ended");
  // Flushed while the redirection still holds; later, buffered lines would go to the real streams.
  std::fflush(nullptr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  const auto read_all = [](int fd) {
    std::string text;
    char buffer[4096];
    // Descriptors made by dup2 share one file offset, which the writes have moved to the end.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
  };
  const std::string stdout_text = read_all(out);
  const std::string stderr_text = read_all(err);
  unlink(out_name);
  unlink(err_name);
  EXPECT_EQ(stdout_text, "");
  EXPECT_NE(stderr_text.find("feed: status 503"), std::string::npos) << stderr_text;
  EXPECT_EQ(stderr_text.find("not shown"), std::string::npos) << stderr_text;
  EXPECT_NE(stderr_text.find("window: the web process ended"), std::string::npos) << stderr_text;
}

}  // namespace
}  // namespace kestrin::log
