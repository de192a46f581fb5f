/*
 * Turns a record of facts about the desktop into eleven report lines, each with a topic, a value
 * and a verdict, and into plain text. One function per topic reads the facts and returns a
 * finished ReportLine, choosing by early returns, so the order of its checks decides which answer
 * wins. integration_report calls them in the fixed order and then passes the values through
 * printable, so the topic functions may join outside strings as they come. integration_report_text
 * puts the title in front and a verdict tag on each line. Nothing is kept between calls.
 */
#include "policy/integration_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "base/utf8.h"

namespace kestrin::policy {
namespace {

using Facts = IntegrationFacts;

// "YYYY-MM-DD HH:MM UTC".
std::string utc_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // gmtime_r fills the caller's own buffer, so threads share no state here. It returns null when
  // the year does not fit its int field, and there is then no date to format.
  if (gmtime_r(&t, &parts) == nullptr) return "an unknown time";
  char text[32];
  // The usual result, such as "2026-06-16 04:30 UTC", takes 20 characters and a NUL. strftime
  // returns 0 when the text does not fit; the buffer's content is then unspecified and must not be
  // read.
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts) == 0) {
    return "an unknown time";
  }
  return text;
}

// "1.2" -> {1, 2}; nothing when it is not two numbers.
std::optional<std::pair<int, int>> two_numbers(std::string_view text) {
  int major = 0;
  int minor = 0;
  // from_chars works on a pointer range and needs no terminating NUL, which a string_view does not
  // promise.
  const char* end = text.data() + text.size();
  auto [after_major, e1] = std::from_chars(text.data(), end, major);
  // The end test must come before the dereference: for "46" the first number uses up the text, and
  // *after_major would read past it. Empty text already fails with an error code.
  if (e1 != std::errc() || after_major == end || *after_major != '.') return std::nullopt;
  auto [after_minor, e2] = std::from_chars(after_major + 1, end, minor);
  // What follows the second number is ignored: "1.5.0" gives {1, 5}. Without a number after the
  // dot, as in "46.x", the result is nothing.
  if (e2 != std::errc()) return std::nullopt;
  return std::pair{major, minor};
}

// Dividing by 1000.0 keeps the fraction: 184 gives "0.18 s" and 10000 gives "10.00 s". The largest
// 32-bit count, about 4294967 s, still fits the buffer.
std::string seconds_text(std::uint32_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", milliseconds / 1000.0);
  return text;
}

// The value grows in steps: session type, desktop if there is one, then display. A session type
// without a case of its own, such as "tty", is simply named and does not change the verdict.
ReportLine session_line(const Facts& f) {
  std::string value;
  if (f.session_type.empty()) {
    value = "no session type (XDG_SESSION_TYPE is not set)";
  } else if (f.session_type == "wayland") {
    value = "Wayland session";
  } else if (f.session_type == "x11") {
    value = "X11 session";
  } else {
    value = f.session_type + " session";
  }
  if (!f.current_desktop.empty()) value += ", desktop " + f.current_desktop;
  // This return must stay ahead of the lines below, which dereference display_backend.
  if (!f.display_backend) {
    return {"Session", value + "; display unknown (no display)", Verdict::kUnknown};
  }
  value += "; the window uses " + *f.display_backend;
  // The two names are spelled differently: the session type is in lower case, the display is named
  // as GDK does. "wayland" with "X11" gives the Note, "x11" with "X11" goes on to OK.
  if (f.session_type == "wayland" && *f.display_backend == "X11") {
    return {"Session", value + " (XWayland): Wayland's own window activation is not used",
            Verdict::kNote};
  }
  return {"Session", value, Verdict::kOk};
}

ReportLine server_line(const Facts& f) {
  const Facts::NotificationServer& s = f.notification_server;
  // The states without an answer return from the switch; the server's own strings are read after
  // it, where the state is kAnswered.
  switch (s.state) {
    case Facts::NotificationServer::State::kUnknown:
      return {"Notification server", "unknown (" + s.unknown_because + ")", Verdict::kUnknown};
    case Facts::NotificationServer::State::kNone:
      return {"Notification server", "none on the session bus: no notification can be shown",
              Verdict::kProblem};
    case Facts::NotificationServer::State::kAnswered:
      break;
  }
  // The server may leave its strings empty. Name and protocol then get words in their place,
  // version and vendor are left out, and the verdict is still OK.
  std::string value = s.name.empty() ? "a server without a name" : s.name;
  if (!s.version.empty()) value += " " + s.version;
  if (!s.vendor.empty()) value += " by " + s.vendor;
  value +=
      ", protocol " + (s.protocol_version.empty() ? std::string("unknown") : s.protocol_version);
  return {"Notification server", value, Verdict::kOk};
}

// Whether a click on a notification can bring the window forward on Wayland: the server hands
// over an activation token with the click (the signal ActivationToken of the notification
// protocol's version 1.2).
ReportLine clicks_line(const Facts& f) {
  const Facts::NotificationServer& s = f.notification_server;
  if (s.state == Facts::NotificationServer::State::kUnknown) {
    return {"Notification clicks", "unknown (" + s.unknown_because + ")", Verdict::kUnknown};
  }
  if (s.state == Facts::NotificationServer::State::kNone) {
    return {"Notification clicks", "no notification server", Verdict::kProblem};
  }
  // The GNOME Shell test comes first because it overrules the two below: version "43.9" with
  // protocol "1.2" is a Note, though the protocol test would say OK.
  const auto shell = two_numbers(s.version);
  if (s.name == "gnome-shell" && shell && shell->first < 46) {
    return {"Notification clicks",
            "GNOME Shell before 46 sends no activation token: a click marks the window as asking "
            "for attention (\u201cKestrin is ready\u201d) instead of raising it over another "
            "window",
            Verdict::kNote};
  }
  // A listed capability is enough whatever the protocol: "activation-token" with protocol 1.1
  // gives OK.
  if (std::ranges::find(s.capabilities, "activation-token") != s.capabilities.end()) {
    return {"Notification clicks", "bring the window forward (the server sends activation tokens)",
            Verdict::kOk};
  }
  const auto protocol = two_numbers(s.protocol_version);
  // The parts are compared as numbers: "1.10" is {1, 10} and passes, where a comparison of text
  // would put it before "1.2". "2.0" passes by its first number; "1.1" and an unreadable protocol
  // go on to the Note.
  if (protocol && (protocol->first > 1 || (protocol->first == 1 && protocol->second >= 2))) {
    return {"Notification clicks",
            "bring the window forward (protocol " + s.protocol_version +
                ": the server sends an activation token with each click)",
            Verdict::kOk};
  }
  return {"Notification clicks",
          "the server sends no activation token (protocol " +
              (s.protocol_version.empty() ? std::string("unknown") : s.protocol_version) +
              "): a click may not raise the window over another one",
          Verdict::kNote};
}

// The switch is read first, so kOff is a Problem even when the server is absent or unknown. After
// that the server's state decides, and kOn or kNotInstalled changes just the wording of the "yes".
ReportLine allowed_line(const Facts& f) {
  const Facts::NotificationServer& s = f.notification_server;
  if (f.notifications_switch == Facts::AppSwitch::kOff) {
    return {"Notifications allowed",
            "no: switched off for Kestrin in the desktop's settings (Settings \u25b8 "
            "Notifications \u25b8 Kestrin)",
            Verdict::kProblem};
  }
  if (s.state == Facts::NotificationServer::State::kNone) {
    return {"Notifications allowed", "no: there is no notification server", Verdict::kProblem};
  }
  if (s.state == Facts::NotificationServer::State::kUnknown) {
    return {"Notifications allowed", "unknown (" + s.unknown_because + ")", Verdict::kUnknown};
  }
  return {"Notifications allowed",
          f.notifications_switch == Facts::AppSwitch::kOn ? "yes (on in GNOME's settings)" : "yes",
          Verdict::kOk};
}

ReportLine links_line(const Facts& f) {
  const Facts::LinkHandler& h = f.link_handler;
  const std::string topic = "kestrin:// links";
  if (!h.registered) {
    return {topic, "no program opens them: a sign-in in the browser cannot come back",
            Verdict::kProblem};
  }
  // Must come before the comparison below, which would otherwise report another program with an
  // empty path. With no real path to show, the line names exec as the entry has it.
  if (h.program.empty()) {
    return {topic, "opened by " + h.desktop_id + ", whose program " + h.exec + " is not installed",
            Verdict::kProblem};
  }
  // The paths are compared as plain text, so both must be real paths: a symbolic link to this copy
  // would count as another program.
  if (h.program != f.this_program) {
    return {topic,
            "opened by another program, " + h.program + " (" + h.desktop_id +
                "): a sign-in in the browser comes back there",
            Verdict::kProblem};
  }
  return {topic, "open this copy (" + h.desktop_id + ")", Verdict::kOk};
}

// Tests the entry's program as links_line does, but another program is a Note here, not a Problem.
// When the entry is off, its program is not looked at.
ReportLine autostart_line(const Facts& f) {
  if (!f.autostart_on) return {"Open at login", "off", Verdict::kOk};
  if (f.autostart_program.empty()) {
    return {"Open at login",
            "on, but its entry starts " + f.autostart_exec + ", which is not installed",
            Verdict::kProblem};
  }
  if (f.autostart_program != f.this_program) {
    return {"Open at login", "on, but it starts another program: " + f.autostart_program,
            Verdict::kNote};
  }
  return {"Open at login", "on", Verdict::kOk};
}

// The route opens the value in each state, so it is shown even when the check has not run or has
// failed. check_milliseconds is read in the two finished states: as the answer time, or as the
// time until giving up.
ReportLine connection_line(const Facts& f) {
  std::string value = "route " + (f.route.empty() ? std::string("unknown") : f.route) + "; ";
  switch (f.reachability) {
    case Facts::Reachability::kNotChecked:
      return {"Connection", value + "not checked", Verdict::kUnknown};
    case Facts::Reachability::kChecking:
      return {"Connection", value + "checking " + f.app_origin + " \u2026", Verdict::kUnknown};
    case Facts::Reachability::kReachable:
      return {"Connection",
              value + f.app_origin + " answered in " + seconds_text(f.check_milliseconds),
              Verdict::kOk};
    case Facts::Reachability::kUnreachable:
      return {"Connection",
              value + f.app_origin + " could not be reached (gave up after " +
                  seconds_text(f.check_milliseconds) + ")",
              Verdict::kProblem};
  }
  return {"Connection", value, Verdict::kUnknown};
}

ReportLine updates_line(const Facts& f) {
  std::string value;
  Verdict verdict = Verdict::kOk;
  // Tells whether the lack of a check deserves a word. It stays true for the two kinds of copy
  // that update themselves and is cleared for the other three.
  bool checks = true;
  switch (f.updates) {
    case Facts::Updates::kItself:
      value = "this copy updates itself";
      break;
    case Facts::Updates::kItselfAsAdministrator:
      value = "this copy updates itself, with an administrator's approval";
      break;
    case Facts::Updates::kPackageManager:
      value = "the system's package manager updates this copy";
      checks = false;
      break;
    case Facts::Updates::kUnprotected:
      value = "this copy cannot update: others than the administrator may change its folder";
      verdict = Verdict::kProblem;
      checks = false;
      break;
    case Facts::Updates::kCannot:
      value = "this copy cannot update itself: it does not run from an installed bundle";
      verdict = Verdict::kNote;
      checks = false;
      break;
  }
  // A recorded time is shown for any kind of copy; checks matters only when there is none.
  if (f.last_update_check) {
    value += "; last check " + utc_time(static_cast<std::int64_t>(*f.last_update_check));
  } else if (checks) {
    value += "; no check yet";
  }
  return {"Updates", value, verdict};
}

ReportLine rendering_line(const Facts& f) {
  const std::string webkit = "WebKitGTK " + f.webkit_version;
  // The optional holds three states, so its presence is tested before its value is read.
  if (!f.software_rendering) {
    return {"Rendering", "unknown (no display); " + webkit, Verdict::kUnknown};
  }
  if (*f.software_rendering) {
    return {
        "Rendering",
        "software (the GL runs on the processor): pages are drawn without compositing; " + webkit,
        Verdict::kOk};
  }
  return {"Rendering", "hardware-accelerated; " + webkit, Verdict::kOk};
}

ReportLine spelling_line(const Facts& f) {
  if (!f.spell_checking) return {"Spell checking", "off", Verdict::kOk};
  // No value and an empty list differ: without a value the dictionaries are not known and the line
  // is a plain "on"; an empty list is a known lack and gives the Note.
  if (!f.spelling_languages) return {"Spell checking", "on", Verdict::kOk};
  if (f.spelling_languages->empty()) {
    return {"Spell checking", "on, but no dictionary is installed (hunspell-en-us, for one)",
            Verdict::kNote};
  }
  std::string languages;
  for (const std::string& language : *f.spelling_languages) {
    if (!languages.empty()) languages += ", ";
    languages += language;
  }
  return {"Spell checking", "on (" + languages + ")", Verdict::kOk};
}

ReportLine data_line(const Facts& f) {
  // Existence is tested first because data_dir_writable is false by default: in the other order, a
  // folder not made yet could be reported as a Problem.
  if (!f.data_dir_exists) {
    return {"Data folder", f.data_dir + " (made when first needed)", Verdict::kOk};
  }
  if (!f.data_dir_writable) {
    return {"Data folder",
            f.data_dir + " is not writable: choices and the notifications' state are not kept",
            Verdict::kProblem};
  }
  return {"Data folder", f.data_dir, Verdict::kOk};
}

// The facts come from outside (the environment, the notification server, desktop entries): one
// line of valid UTF-8 each, without control characters, and of a bounded length.
constexpr std::size_t kMaxValueCharacters = 400;

std::string printable(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  // The loop has no step of its own: decode_next moves pos forward.
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = utf8::decode_next(text, pos).code_point;
    // Each control character or line or paragraph separator becomes one space, so "\r\x1b" leaves
    // two spaces.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) c = U' ';
    // Counts code points, not bytes, so a cut cannot split a character. Exactly 400 pass
    // unchanged; the 401st is replaced by the ellipsis and ends the loop.
    if (++characters > kMaxValueCharacters) {
      out += "\u2026";
      break;
    }
    utf8::append(out, c);
  }
  return out;
}

}  // namespace

// The views point to string literals and so stay valid for the whole run. The last return covers a
// value outside the enumerators.
std::string_view verdict_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "OK";
    case Verdict::kNote:
      return "Note";
    case Verdict::kProblem:
      return "Problem";
    case Verdict::kUnknown:
      return "Unknown";
  }
  return "Unknown";
}

std::vector<ReportLine> integration_report(const IntegrationFacts& facts) {
  std::vector<ReportLine> lines{session_line(facts),    server_line(facts),  clicks_line(facts),
                                allowed_line(facts),    links_line(facts),   autostart_line(facts),
                                connection_line(facts), updates_line(facts), rendering_line(facts),
                                spelling_line(facts),   data_line(facts)};
  // The limit applies to the whole value, fixed words included. Topics are constants of this code
  // and need no such pass.
  for (ReportLine& line : lines) line.value = printable(line.value);
  return lines;
}

std::string integration_report_title(const IntegrationFacts& facts) {
  return printable("Kestrin " + facts.version + " desktop integration report, " +
                   utc_time(facts.made_at));
}

std::string integration_report_text(const IntegrationFacts& facts) {
  std::string text = integration_report_title(facts) + "\n";
  for (const ReportLine& line : integration_report(facts)) {
    // Line ends are added after printable has removed them from the values, so one "\n" really
    // means one line.
    text.append("[").append(verdict_text(line.verdict)).append("] ");
    text.append(line.topic).append(": ").append(line.value).append("\n");
  }
  return text;
}

}  // namespace kestrin::policy
