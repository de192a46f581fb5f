/*
 * Checks the early decisions on the command line: which arguments let the application start, which
 * are answered or refused at once, and when the integration report is asked for. Most tests go
 * through decide, which puts a program path in front, and compare the whole EarlyExit, so text,
 * stream and status must all match. The last test calls early_exit directly, because it is about
 * the first argument itself.
 */
#include "policy/command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::policy {
namespace {

// Must agree with the product and version that decide passes in.
constexpr std::string_view kVersionLine = "Kestrin 0.1.3\n";

// The command line with the program path in front of `args`.
std::optional<EarlyExit> decide(const std::vector<std::string>& args) {
  std::vector<std::string> line;
  line.reserve(args.size() + 1);
  line.emplace_back("/opt/kestrin/bin/kestrin");
  line.insert(line.end(), args.begin(), args.end());
  return early_exit(line, "Kestrin", "0.1.3");
}

// The text and the status 2 are written out rather than taken from kUsageErrorStatus, so a change
// to either in the program fails here.
EarlyExit unknown(std::string_view option) {
  std::string text = "kestrin: unknown option '";
  text.append(option).append("' (see kestrin --help)\n");
  return EarlyExit{.text = std::move(text), .to_stderr = true, .status = 2};
}

// Stream and status stay at their defaults, standard output and 0.
EarlyExit version() { return EarlyExit{.text = std::string(kVersionLine)}; }

// In expected, nullopt means that the application starts.
struct Case {
  std::vector<std::string> args;
  std::optional<EarlyExit> expected;
};

TEST(EarlyExit, StartsTheApplicationForLinksAndItsOwnSwitches) {
  const Case cases[] = {
      {{}, std::nullopt},
      {{"kestrin://open/requests/12"}, std::nullopt},
      {{"kestrin://auth/callback?state=s&code=c"}, std::nullopt},
      {{"--smoke-test"}, std::nullopt},
      {{"--inspect-window"}, std::nullopt},
      {{"--smoke-test", "--inspect-window", "kestrin://open/x"}, std::nullopt},
      {{"--integration-report"}, std::nullopt},
      // Not options: they do not start with "-" (the application ignores what is no link).
      {{""}, std::nullopt},
      {{"https://app.kestrin.test/app"}, std::nullopt},
      {{"/app/local"}, std::nullopt},
      {{"version"}, std::nullopt},
      // After "--" nothing is an option, not even --version.
      {{"--", "--version"}, std::nullopt},
      {{"--", "-x", "--help"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(EarlyExit, AnswersVersionAndHelpAndRefusesUnknownOptions) {
  const Case cases[] = {
      {{"--version"}, version()},
      {{"kestrin://open/x", "--version"}, version()},
      {{"--smoke-test", "--version"}, version()},
      // Exact spellings only.
      {{"--inspect-windows"}, unknown("--inspect-windows")},
      {{"--Version"}, unknown("--Version")},
      {{"--version=1"}, unknown("--version=1")},
      {{"--smoke-test=1"}, unknown("--smoke-test=1")},
      {{"-v"}, unknown("-v")},
      {{"-h"}, unknown("-h")},
      {{"-"}, unknown("-")},
      {{"---"}, unknown("---")},
      {{"--display=:1"}, unknown("--display=:1")},
      {{"kestrin://open/x", "--x"}, unknown("--x")},
      // The first of them decides.
      {{"--x", "--version"}, unknown("--x")},
      {{"--version", "--x"}, version()},
      {{"--version", "--help"}, version()},
      // Options before "--" still count.
      {{"--x", "--", "kestrin://open/x"}, unknown("--x")},
      {{"--version", "--"}, version()},
      // The argument is quoted as it was given.
      {{"--a b'c"}, unknown("--a b'c")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(EarlyExit, HelpNamesEveryOptionAndTheLinks) {
  const std::optional<EarlyExit> help = decide({"--help"});
  ASSERT_TRUE(help);
  EXPECT_FALSE(help->to_stderr);
  EXPECT_EQ(help->status, 0);
  EXPECT_TRUE(help->text.starts_with("Usage: kestrin ")) << help->text;
  EXPECT_TRUE(help->text.ends_with("\n"));
  // The words come from the option constants, so an option renamed there but not in the usage text
  // fails here.
  for (std::string_view word : {kSmokeTestOption, kInspectWindowOption, kIntegrationReportOption,
                                kVersionOption, kHelpOption, std::string_view("kestrin://")}) {
    EXPECT_NE(help->text.find(word), std::string::npos) << word;
  }
  // The link is passed over and --help is met before --version, so the result equals that of
  // --help alone.
  EXPECT_EQ(decide({"kestrin://open/x", "--help", "--version"}), help);
}

TEST(IntegrationReportRequested, BeforeTheEndOfTheOptionsOnly) {
  // Adds the program path as decide does, since the scan begins at the second argument.
  const auto requested = [](std::initializer_list<std::string_view> args) {
    std::vector<std::string> all = {"/opt/kestrin/bin/kestrin"};
    for (const std::string_view arg : args) all.emplace_back(arg);
    return integration_report_requested(all);
  };
  EXPECT_TRUE(requested({"--integration-report"}));
  EXPECT_TRUE(requested({"kestrin://open/x", "--integration-report"}));
  EXPECT_FALSE(requested({}));
  EXPECT_FALSE(requested({"--", "--integration-report"}));
  // Arguments are compared whole, so a value after "=" makes a different argument, which
  // early_exit refuses as unknown.
  EXPECT_FALSE(requested({"--integration-report=1"}));
  // Called without the lambda, so the option stands in the program path's place and is skipped.
  EXPECT_FALSE(integration_report_requested(std::vector<std::string>{"--integration-report"}));
  // --version and --help still answer first, whatever their place.
  EXPECT_EQ(decide({"--integration-report", "--version"}), version());
}

TEST(EarlyExit, NeverReadsTheProgramPathAsAnOption) {
  const std::vector<std::string> args = {"--version"};
  EXPECT_EQ(early_exit(args, "Kestrin", "0.1.3"), std::nullopt);
  // With no arguments at all, not even a program path, the scan from index 1 ends before it reads
  // anything.
  EXPECT_EQ(early_exit({}, "Kestrin", "0.1.3"), std::nullopt);
}

}  // namespace
}  // namespace kestrin::policy
