// Pure rules of the application shell: where navigations and new-window requests may go, which
// pages may send which commands, the user agent a page reports, the self-check switch, the
// inspection titles and the zoom steps. No display needed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "policy/hosts.h"
#include "url/url.h"

namespace kestrin::policy {

// The scheme under which the shell serves its packaged pages (kestrin-asset://localhost/...).
inline constexpr std::string_view kAssetScheme = "kestrin-asset";
inline constexpr std::string_view kAssetHost = "localhost";

enum class Navigation { kAllow, kCancel };

// Asked before the main window loads `target`: packaged pages and internal addresses load;
// provider sign-in starts (a path containing /web/auth/google/start or
// /web/auth/microsoft/start, on any scheme and host) and everything else are cancelled.
Navigation navigation_decision(const url::Url& target, const Hosts& hosts);

// data: and blob: addresses: a link to one that carries a download attribute is a download, yet
// reaches the navigation hook first like any link to it.
bool may_become_download(const url::Url& target);

enum class NewWindow {
  kRefuse,        // nothing happens
  kLoadInWindow,  // bring the main window forward and load the address there
  kOpenExternal,  // hand the address to the default browser or mail program
};

// Asked when a page wants a new window; no second window is ever created. about:blank is
// refused; https app-host addresses (port 443, no user information, any path) load in the main
// window; what `external` accepts opens outside; the rest is refused.
NewWindow new_window_decision(const url::Url& target, const Hosts& hosts);

// Which commands a page may send over the command channel, by the address of the top-level
// page that sent it.
enum class Capability {
  kNone,     // no command at all
  kApp,      // pages of the app origin: the commands of the page bridge
  kOffline,  // the packaged pages: retry_connection
};

Capability page_capability(std::string_view page_uri, const Hosts& hosts);
bool capability_grants(Capability capability, std::string_view command);

// True when an argument equals "--smoke-test" exactly (the program path included in the scan).
bool smoke_test_requested(std::span<const std::string> args);

// Whether `token` may be handed to the display server as the proof that the user asked for the
// window (a launch's XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID, a notification server's
// ActivationToken): 1 to 1024 bytes of printable ASCII without spaces. The tokens of Wayland
// compositors and X11 startup identifiers are such texts; anything else is treated as no token.
bool usable_activation_token(std::string_view token);

enum class ZoomStep { kIn, kOut, kReset };

// The next page zoom factor: +0.1 up to 2.0, -0.1 down to 0.5, or 1.0; computed by adding to
// the stored factor each time (so five steps out from 1.0 give 0.5000000000000001).
double next_zoom(double factor, ZoomStep step);

// desktop_ready: a reported user agent is kept when it is 1 to 512 bytes of valid UTF-8 without
// a control character (U+0000 to U+001F, U+007F to U+009F).
inline constexpr std::size_t kMaxUserAgentBytes = 512;
bool acceptable_user_agent(std::string_view text);

// The page title with which the self-check fixture says it has loaded.
inline constexpr std::string_view kSmokeReadyTitle = "Kestrin smoke ready";

// The window inspection runs this script in the main window's page; the page answers by setting
// its title to "Kestrin inspect " and a small JSON report.
inline constexpr std::string_view kInspectionScript =
    "document.title='Kestrin inspect '+JSON.stringify({loginForm:!!document.querySelector("
    "'#knLoginForm'),desktopBridge:!!window.kestrinDesktop,version:window.kestrinDesktop?."
    "version||null});";
inline constexpr std::string_view kInspectTitlePrefix = "Kestrin inspect ";
// The longest page report a title may carry, in bytes.
inline constexpr std::size_t kMaxPageReportBytes = 1023;

// The page report in a title: the text after kInspectTitlePrefix when the title starts with it
// and the rest is at most kMaxPageReportBytes long; nothing otherwise.
std::optional<std::string_view> page_report_in_title(std::string_view title);

}  // namespace kestrin::policy
