/*
 * Decides from the arguments alone whether the program answers at once or goes on to start. Both
 * functions scan left to right, skip the program path and stop at "--". They are separate passes:
 * integration_report_requested does not notice unknown options or --version, so its answer counts
 * only once early_exit has returned nothing.
 */
#include "policy/command_line.h"

#include <utility>

namespace kestrin::policy {
namespace {

// The option names are spelled out here apart from the constants in the header, so renaming an
// option means changing both.
constexpr std::string_view kUsage =
    "Usage: kestrin [OPTION] [LINK...]\n"
    "\n"
    "The Kestrin desktop client. A second launch hands its links to the running copy.\n"
    "\n"
    "Options:\n"
    "  --smoke-test      run a self-check copy beside any running one; checkpoint lines\n"
    "                    starting with \"SMOKE \" go to standard output\n"
    "  --inspect-window  make the running copy write its window report into its data folder\n"
    "  --integration-report\n"
    "                    print what decides whether Kestrin works on this desktop, and exit\n"
    "  --version         print the version and exit\n"
    "  --help            print this help and exit\n"
    "  --                end of the options: every later argument is a link\n"
    "\n"
    "Links:\n"
    "  kestrin://open/PATH          open PATH of the Kestrin web app in the window\n"
    "  kestrin://auth/callback?...  the end of a sign-in in the browser\n";

}  // namespace

std::optional<EarlyExit> early_exit(std::span<const std::string> args, std::string_view product,
                                    std::string_view version) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Must come before the test for a leading "-", which would otherwise refuse "--" itself as
    // unknown.
    if (arg == kEndOfOptions) break;
    if (arg == kVersionOption) {
      std::string text(product);
      text.append(" ").append(version).append("\n");
      return EarlyExit{.text = std::move(text), .to_stderr = false, .status = 0};
    }
    if (arg == kHelpOption) return EarlyExit{.text = std::string(kUsage)};
    // A lone "-" is refused here too, while an empty argument passes as it has no leading "-".
    if (arg.starts_with("-") && arg != kSmokeTestOption && arg != kInspectWindowOption &&
        arg != kIntegrationReportOption) {
      std::string text = "kestrin: unknown option '";
      text.append(arg).append("' (see kestrin --help)\n");
      return EarlyExit{.text = std::move(text), .to_stderr = true, .status = kUsageErrorStatus};
    }
  }
  return std::nullopt;
}

bool integration_report_requested(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kEndOfOptions) return false;
    if (args[i] == kIntegrationReportOption) return true;
  }
  return false;
}

}  // namespace kestrin::policy
