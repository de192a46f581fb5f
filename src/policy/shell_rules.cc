#include "policy/shell_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/utf8.h"
#include "policy/url_rules.h"

namespace kestrin::policy {
namespace {

constexpr std::uint16_t kHttpsPort = 443;

// The paths that start a sign-in at an identity provider. They never load inside the window,
// whatever the scheme or host: the sign-in goes through the system browser.
constexpr std::array<std::string_view, 2> kProviderStartMarkers = {
    "/web/auth/google/start",
    "/web/auth/microsoft/start",
};

constexpr std::array<std::string_view, 8> kAppCommands = {
    "cancel_signin", "desktop_print",         "desktop_ready", "notification_permission",
    "open_external", "refresh_notifications", "start_signin",  "test_notification",
};

constexpr std::string_view kOfflineCommand = "retry_connection";

bool has_user_info(const url::Url& u) { return !u.username().empty() || !u.password().empty(); }

// https, exactly the app host, port 443 (written or implied), no user information.
bool is_app_host_page(const url::Url& u, const Hosts& hosts) {
  return u.scheme() == "https" && u.has_host() && u.hostname() == hosts.app &&
         u.port_or_default() == kHttpsPort && !has_user_info(u);
}

bool is_provider_start(const url::Url& u) {
  const std::string path = u.pathname();
  return std::any_of(
      kProviderStartMarkers.begin(), kProviderStartMarkers.end(),
      [&](std::string_view marker) { return path.find(marker) != std::string::npos; });
}

}  // namespace

Navigation navigation_decision(const url::Url& target, const Hosts& hosts) {
  // The packaged pages are served only under the shell's own scheme, never over http(s), so
  // the asset scheme is the one way in for them; "localhost" over http(s) is an outside host.
  if (target.scheme() == kAssetScheme) {
    return Navigation::kAllow;
  }
  if (is_provider_start(target)) {
    return Navigation::kCancel;
  }
  return internal(target, hosts) ? Navigation::kAllow : Navigation::kCancel;
}

NewWindow new_window_decision(const url::Url& target, const Hosts& hosts) {
  if (target.href() == "about:blank") {
    return NewWindow::kRefuse;
  }
  if (is_app_host_page(target, hosts)) {
    return NewWindow::kLoadInWindow;
  }
  return external(target) ? NewWindow::kOpenExternal : NewWindow::kRefuse;
}

Capability page_capability(std::string_view page_uri, const Hosts& hosts) {
  const auto page = url::Url::parse(page_uri);
  if (!page) {
    return Capability::kNone;
  }
  if (page->scheme() == kAssetScheme) {
    return Capability::kOffline;
  }
  // Pages of the app origin, whatever their path. The origin leaves out user information,
  // query and fragment, as the page bridge's own origin test does. The scheme is tested too:
  // a blob: address has the origin of the page that made it, but it is not that page.
  if (page->scheme() == "https" && page->origin() == "https://" + hosts.app) {
    return Capability::kApp;
  }
  return Capability::kNone;
}

bool capability_grants(Capability capability, std::string_view command) {
  switch (capability) {
    case Capability::kNone:
      return false;
    case Capability::kApp:
      return std::find(kAppCommands.begin(), kAppCommands.end(), command) != kAppCommands.end();
    case Capability::kOffline:
      return command == kOfflineCommand;
  }
  return false;
}

bool smoke_test_requested(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), "--smoke-test") != args.end();
}

bool usable_activation_token(std::string_view token) {
  constexpr std::size_t kMaxTokenBytes = 1024;
  return !token.empty() && token.size() <= kMaxTokenBytes &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

double next_zoom(double factor, ZoomStep step) {
  constexpr double kStep = 0.1;
  constexpr double kMin = 0.5;
  constexpr double kMax = 2.0;
  switch (step) {
    case ZoomStep::kIn:
      return std::min(factor + kStep, kMax);
    case ZoomStep::kOut:
      return std::max(factor - kStep, kMin);
    case ZoomStep::kReset:
      return 1.0;
  }
  return 1.0;
}

bool may_become_download(const url::Url& target) {
  return target.scheme() == "data" || target.scheme() == "blob";
}

bool acceptable_user_agent(std::string_view text) {
  if (text.empty() || text.size() > kMaxUserAgentBytes) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8::Decoded c = utf8::decode_next(text, pos);
    if (!c.valid) return false;
    if (c.code_point <= 0x1F || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return false;
  }
  return true;
}

std::optional<std::string_view> page_report_in_title(std::string_view title) {
  if (!title.starts_with(kInspectTitlePrefix)) return std::nullopt;
  const std::string_view report = title.substr(kInspectTitlePrefix.size());
  if (report.size() > kMaxPageReportBytes) return std::nullopt;
  return report;
}

}  // namespace kestrin::policy
