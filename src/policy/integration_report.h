// The desktop integration report: what decides whether Kestrin works on this desktop, one line
// per topic with a plain verdict, for the user and for a support request. Built from a record of
// facts, which the program gathers (app/integration_facts.h); the text holds nothing the facts do
// not, and the facts hold no secret (the proxy's address comes without its credentials). Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::policy {

struct IntegrationFacts {
  std::string version;       // the program's
  std::int64_t made_at = 0;  // when the facts were gathered, seconds since 1970 (UTC)

  // The session: $XDG_SESSION_TYPE and $XDG_CURRENT_DESKTOP as they are ("" when unset), and
  // the display the window uses as GDK names it ("Wayland", "X11" …); nothing without a display.
  std::string session_type;
  std::string current_desktop;
  std::optional<std::string> display_backend;

  // The notification server (org.freedesktop.Notifications), as GetServerInformation and
  // GetCapabilities answer.
  struct NotificationServer {
    enum class State : std::uint8_t { kUnknown, kNone, kAnswered };
    State state = State::kUnknown;
    std::string unknown_because;  // kUnknown: why ("no session bus")
    std::string name;
    std::string vendor;
    std::string version;
    std::string protocol_version;
    std::vector<std::string> capabilities;
  } notification_server;
  // GNOME's per-application notification switch for Kestrin.
  enum class AppSwitch : std::uint8_t { kNotInstalled, kOn, kOff };
  AppSwitch notifications_switch = AppSwitch::kNotInstalled;

  // This program's real path (/proc/self/exe).
  std::string this_program;
  // The program the desktop opens kestrin:// links with.
  struct LinkHandler {
    bool registered = false;
    std::string desktop_id;  // "example.kestrin.Kestrin.desktop"
    std::string exec;        // the program its desktop entry runs, as written there
    std::string program;     // its real path; "" when it is not installed
  } link_handler;
  // Launch at login (the autostart entry), and the program it starts (as link_handler).
  bool autostart_on = false;
  std::string autostart_exec;
  std::string autostart_program;

  // The route of the shell's requests to the app host ("direct", "proxy http://host:port" …;
  // never credentials) and the reachability check of the app origin.
  std::string app_origin;  // "https://app.example/"
  std::string route;       // "" when not known yet
  enum class Reachability : std::uint8_t { kNotChecked, kChecking, kReachable, kUnreachable };
  Reachability reachability = Reachability::kNotChecked;
  std::uint32_t check_milliseconds = 0;  // how long the check took

  // How updates arrive: the updater's own rule for this copy, and its last automatic check.
  enum class Updates : std::uint8_t {
    kItself,                 // a bundle the user may replace
    kItselfAsAdministrator,  // a bundle only an administrator may replace, through the helper
    kUnprotected,            // a bundle others could change: never updated
    kPackageManager,         // installed under /usr
    kCannot,                 // run from elsewhere (a build folder)
  };
  Updates updates = Updates::kCannot;
  std::optional<std::uint64_t> last_update_check;  // seconds since 1970

  // Rendering: whether the page is drawn in software (the GL runs on the CPU); nothing without
  // a display. The WebKitGTK version in use ("2.50.6").
  std::optional<bool> software_rendering;
  std::string webkit_version;

  // Spell checking: on or off, and the dictionaries in use (nothing when not known here).
  bool spell_checking = true;
  std::optional<std::vector<std::string>> spelling_languages;

  // The data folder, and whether it is there and writable.
  std::string data_dir;
  bool data_dir_exists = false;
  bool data_dir_writable = false;
};

enum class Verdict : std::uint8_t {
  kOk,       // works as it should
  kNote,     // works, with a limit worth knowing
  kProblem,  // something Kestrin needs is missing or wrong here
  kUnknown,  // could not be found out here
};

// "OK", "Note", "Problem", "Unknown".
std::string_view verdict_text(Verdict verdict);

struct ReportLine {
  std::string topic;
  std::string value;
  Verdict verdict = Verdict::kUnknown;

  friend bool operator==(const ReportLine&, const ReportLine&) = default;
};

// The report's lines, in a fixed order: Session, Notification server, Notification clicks,
// Notifications allowed, kestrin:// links, Open at login, Connection, Updates, Rendering, Spell
// checking, Data folder.
std::vector<ReportLine> integration_report(const IntegrationFacts& facts);

// The first line of the text: "Kestrin VERSION desktop integration report, YYYY-MM-DD HH:MM UTC".
std::string integration_report_title(const IntegrationFacts& facts);

// The whole report as plain text: the title, then one line "[Verdict] Topic: value" per line,
// each ending with "\n".
std::string integration_report_text(const IntegrationFacts& facts);

}  // namespace kestrin::policy
