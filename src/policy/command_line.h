// The program's own command line, decided before anything starts: --version and --help answer
// at once, an unknown option is refused, everything else starts (or reaches) the application.
// Pure: no display, no session bus, no running copy is asked.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrin::policy {

// The options the program knows. Every other argument starting with "-" is an unknown option.
inline constexpr std::string_view kSmokeTestOption = "--smoke-test";
inline constexpr std::string_view kInspectWindowOption = "--inspect-window";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kIntegrationReportOption = "--integration-report";
// Ends the options: every argument after it is a link, whatever it starts with.
inline constexpr std::string_view kEndOfOptions = "--";

// Exit status of a refused command line (as for a usage error of any command-line program).
inline constexpr int kUsageErrorStatus = 2;

// What the command line asks for before the application starts.
struct EarlyExit {
  std::string text;  // printed as it is (it ends with a line end)
  bool to_stderr = false;
  int status = 0;

  friend bool operator==(const EarlyExit&, const EarlyExit&) = default;
};

// The arguments are the whole command line, the program path first (never read as an option).
// They are read left to right up to "--"; the first that is --version, --help or an unknown
// option decides:
//   --version   "<product> <version>\n" on standard output, status 0;
//   --help      a short usage text on standard output, status 0;
//   unknown     "kestrin: unknown option '<argument>' (see kestrin --help)\n" on standard
//               error, status 2 (the argument quoted as it is).
// Nothing (the application starts) when none of them comes before "--" or the end: links,
// --smoke-test, --inspect-window and --integration-report are the application's business.
std::optional<EarlyExit> early_exit(std::span<const std::string> args, std::string_view product,
                                    std::string_view version);

// True when --integration-report comes before "--" (and early_exit decided nothing): the program
// writes its desktop integration report to standard output and ends, without starting the
// application or reaching a running copy.
bool integration_report_requested(std::span<const std::string> args);

}  // namespace kestrin::policy
