/*
 * Checks the report by its exact wording. good_facts describes a desktop where each topic is OK;
 * one test compares its whole text. Four tests go through expect_lines, which takes fresh good
 * facts, applies a case's change and compares the value and verdict of one line, so a case names
 * just what differs, and an edit to good_facts can alter what many cases expect. The last test
 * feeds in text that tries to break out of its line.
 */
#include "policy/integration_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kestrin::policy {
namespace {

using Facts = IntegrationFacts;
using Server = IntegrationFacts::NotificationServer;

// Leaves the name, versions and capabilities empty, so with kAnswered it stands for a server that
// answered without saying anything about itself.
Server server(Server::State state, std::string because = "") {
  Server s;
  s.state = state;
  s.unknown_because = std::move(because);
  return s;
}

// The strings come in the order name, vendor, version, protocol. The last two look alike but drive
// different checks: the version matters for GNOME Shell, the protocol for the activation token.
Server answered(std::string name, std::string vendor, std::string version, std::string protocol,
                std::vector<std::string> capabilities = {}) {
  Server s = server(Server::State::kAnswered);
  s.name = std::move(name);
  s.vendor = std::move(vendor);
  s.version = std::move(version);
  s.protocol_version = std::move(protocol);
  s.capabilities = std::move(capabilities);
  return s;
}

// A GNOME desktop where everything is as it should be.
Facts good_facts() {
  Facts f;
  f.version = "1.4.0";
  f.made_at = 1781584200;  // 2026-06-16 04:30 UTC
  f.session_type = "wayland";
  f.current_desktop = "GNOME";
  f.display_backend = "Wayland";
  // 46.2 is just past the "before 46" rule, and the capabilities leave out "activation-token", so
  // the OK for clicks rests on protocol 1.2 alone.
  f.notification_server =
      answered("gnome-shell", "GNOME", "46.2", "1.2", {"actions", "body", "body-markup"});
  f.notifications_switch = Facts::AppSwitch::kOn;
  // The same path stands in link_handler.program below; the links line is OK because the two are
  // equal.
  f.this_program = "/home/ann/.local/opt/kestrin/bin/kestrin";
  f.link_handler = {.registered = true,
                    .desktop_id = "example.kestrin.Kestrin.desktop",
                    .exec = "/home/ann/.local/opt/kestrin/bin/kestrin",
                    .program = "/home/ann/.local/opt/kestrin/bin/kestrin"};
  f.autostart_on = false;
  f.app_origin = "https://app.kestrin.example/";
  f.route = "direct";
  f.reachability = Facts::Reachability::kReachable;
  // 184 ms is printed as "0.18 s", which shows the rounding to two decimals.
  f.check_milliseconds = 184;
  f.updates = Facts::Updates::kItself;
  // The exact time is 05:06:40; the report drops the seconds and does not round up to 05:07.
  f.last_update_check = 1781500000;  // 2026-06-15 05:06 UTC
  // Set to false, not left empty: an empty optional would mean that there is no display and turn
  // the line to Unknown.
  f.software_rendering = false;
  f.webkit_version = "2.50.6";
  f.spell_checking = true;
  f.spelling_languages = std::vector<std::string>{"de_DE", "en_US"};
  f.data_dir = "/home/ann/.local/share/example.kestrin.Kestrin";
  f.data_dir_exists = true;
  f.data_dir_writable = true;
  return f;
}

// Pins what the cases below do not look at: the title, the order of the lines, the verdict tags
// and the final "\n". A change to the wording of a good line has to be made here too.
TEST(IntegrationReport, TheWholeTextOfAGoodDesktop) {
  EXPECT_EQ(integration_report_text(good_facts()),
            "Kestrin 1.4.0 desktop integration report, 2026-06-16 04:30 UTC\n"
            "[OK] Session: Wayland session, desktop GNOME; the window uses Wayland\n"
            "[OK] Notification server: gnome-shell 46.2 by GNOME, protocol 1.2\n"
            "[OK] Notification clicks: bring the window forward (protocol 1.2: the server sends "
            "an activation token with each click)\n"
            "[OK] Notifications allowed: yes (on in GNOME's settings)\n"
            "[OK] kestrin:// links: open this copy (example.kestrin.Kestrin.desktop)\n"
            "[OK] Open at login: off\n"
            "[OK] Connection: route direct; https://app.kestrin.example/ answered in 0.18 s\n"
            "[OK] Updates: this copy updates itself; last check 2026-06-15 05:06 UTC\n"
            "[OK] Rendering: hardware-accelerated; WebKitGTK 2.50.6\n"
            "[OK] Spell checking: on (de_DE, en_US)\n"
            "[OK] Data folder: /home/ann/.local/share/example.kestrin.Kestrin\n");
}

// One topic's line for facts changed from the good ones.
struct Case {
  // Goes into the failure trace, since the cases share the same expectations in expect_lines and a
  // line number there would not tell them apart.
  const char* what;
  // Gets the good facts by reference and edits them in place; the other fields keep their good
  // values.
  std::function<void(Facts&)> change;
  std::string topic;
  std::string value;
  Verdict verdict;
};

void expect_lines(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so one change cannot leak into the next.
    Facts facts = good_facts();
    c.change(facts);
    const std::vector<ReportLine> lines = integration_report(facts);
    // Finds the line by its topic through a projection, so cases do not depend on the order of the
    // report. A misspelled topic ends up at lines.end().
    const auto line = std::ranges::find(lines, c.topic, &ReportLine::topic);
    // Guards the dereference below. A fatal assertion returns from this function, so the cases
    // after a topic that was not found do not run; the EXPECT checks let the loop go on.
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(line->value, c.value);
    EXPECT_EQ(line->verdict, c.verdict);
  }
}

TEST(IntegrationReport, SessionAndRendering) {
  expect_lines({
      {"X11",
       [](Facts& f) {
         // The desktop and the display change along with the session type: "x11" with the display
         // still "Wayland" would be an odd mix that the case is not about.
         f.session_type = "x11";
         f.current_desktop = "XFCE";
         f.display_backend = "X11";
       },
       "Session", "X11 session, desktop XFCE; the window uses X11", Verdict::kOk},
      {"XWayland", [](Facts& f) { f.display_backend = "X11"; }, "Session",
       "Wayland session, desktop GNOME; the window uses X11 (XWayland): Wayland's own window "
       "activation is not used",
       Verdict::kNote},
      {"no display (the command line over ssh)",
       [](Facts& f) {
         // Two texts are tested at once: an empty session type gets its own words, an empty
         // desktop adds none. The absent display makes the verdict Unknown.
         f.session_type = "";
         f.current_desktop = "";
         f.display_backend.reset();
       },
       "Session", "no session type (XDG_SESSION_TYPE is not set); display unknown (no display)",
       Verdict::kUnknown},
      {"software GL", [](Facts& f) { f.software_rendering = true; }, "Rendering",
       "software (the GL runs on the processor): pages are drawn without compositing; WebKitGTK "
       "2.50.6",
       Verdict::kOk},
      {"rendering without a display", [](Facts& f) { f.software_rendering.reset(); }, "Rendering",
       "unknown (no display); WebKitGTK 2.50.6", Verdict::kUnknown},
  });
}

// A server's state shows up in three lines, so several cases make the same change and look at
// another topic. The GNOME 43 case keeps protocol 1.2 from the good facts, which proves that the
// version rule is applied before the protocol rule.
TEST(IntegrationReport, Notifications) {
  expect_lines({
      {"GNOME 43 sends no activation token",
       [](Facts& f) { f.notification_server.version = "43.9"; }, "Notification clicks",
       "GNOME Shell before 46 sends no activation token: a click marks the window as asking for "
       "attention (\u201cKestrin is ready\u201d) instead of raising it over another window",
       Verdict::kNote},
      {"an older protocol",
       [](Facts& f) { f.notification_server = answered("dunst", "knopwob", "1.5.0", "1.1"); },
       "Notification clicks",
       "the server sends no activation token (protocol 1.1): a click may not raise the "
       "window over another one",
       Verdict::kNote},
      {"a server that says it sends tokens",
       [](Facts& f) {
         // Protocol 1.1 alone would give the Note of the case above, so the OK here can come only
         // from the capability.
         f.notification_server.protocol_version = "1.1";
         f.notification_server.capabilities = {"activation-token"};
       },
       "Notification clicks", "bring the window forward (the server sends activation tokens)",
       Verdict::kOk},
      {"no server", [](Facts& f) { f.notification_server = server(Server::State::kNone); },
       "Notification server", "none on the session bus: no notification can be shown",
       Verdict::kProblem},
      {"no server: nothing allowed",
       [](Facts& f) {
         // With the switch not at kOff, the server's absence decides the answer; kOff would be
         // reported first.
         f.notification_server = server(Server::State::kNone);
         f.notifications_switch = Facts::AppSwitch::kNotInstalled;
       },
       "Notifications allowed", "no: there is no notification server", Verdict::kProblem},
      {"no bus",
       [](Facts& f) { f.notification_server = server(Server::State::kUnknown, "no session bus"); },
       "Notification server", "unknown (no session bus)", Verdict::kUnknown},
      {"switched off in GNOME", [](Facts& f) { f.notifications_switch = Facts::AppSwitch::kOff; },
       "Notifications allowed",
       "no: switched off for Kestrin in the desktop's settings (Settings \u25b8 Notifications "
       "\u25b8 Kestrin)",
       Verdict::kProblem},
      {"a desktop without GNOME's switch",
       [](Facts& f) { f.notifications_switch = Facts::AppSwitch::kNotInstalled; },
       "Notifications allowed", "yes", Verdict::kOk},
      {"a server without a name or version",
       [](Facts& f) { f.notification_server = server(Server::State::kAnswered); },
       "Notification server", "a server without a name, protocol unknown", Verdict::kOk},
  });
}

// Both topics compare a program's path with this_program, but another copy is a Problem for links
// and a Note for login. The case without a handler resets the whole struct, which makes registered
// false.
TEST(IntegrationReport, LinksAndLogin) {
  expect_lines({
      {"no handler", [](Facts& f) { f.link_handler = {}; }, "kestrin:// links",
       "no program opens them: a sign-in in the browser cannot come back", Verdict::kProblem},
      {"another copy",
       [](Facts& f) {
         // The comparison uses program; exec is set to a bare name to show that it plays no part
         // and does not appear in the text.
         f.link_handler.program = "/usr/bin/kestrin";
         f.link_handler.exec = "kestrin";
       },
       "kestrin:// links",
       "opened by another program, /usr/bin/kestrin (example.kestrin.Kestrin.desktop): a sign-in "
       "in the browser comes back there",
       Verdict::kProblem},
      {"a handler whose program is gone",
       [](Facts& f) {
         // registered stays true, so the empty program is what selects this answer, and the text
         // must then quote exec.
         f.link_handler.program = "";
         f.link_handler.exec = "/opt/old/kestrin";
       },
       "kestrin:// links",
       "opened by example.kestrin.Kestrin.desktop, whose program /opt/old/kestrin is not "
       "installed",
       Verdict::kProblem},
      {"on",
       [](Facts& f) {
         // Copies this_program, so the case still holds if the path in good_facts changes.
         // autostart_exec stays empty because it is not read when the program is known.
         f.autostart_on = true;
         f.autostart_program = f.this_program;
       },
       "Open at login", "on", Verdict::kOk},
      {"on for another copy",
       [](Facts& f) {
         // As a Note, not a Problem: something does start at login, just not this copy.
         f.autostart_on = true;
         f.autostart_program = "/usr/bin/kestrin";
       },
       "Open at login", "on, but it starts another program: /usr/bin/kestrin", Verdict::kNote},
      {"on for a program that is gone",
       [](Facts& f) {
         // autostart_program is left empty by good_facts, which stands for a program that is not
         // installed; the text falls back to exec.
         f.autostart_on = true;
         f.autostart_exec = "/tmp/build/kestrin";
       },
       "Open at login", "on, but its entry starts /tmp/build/kestrin, which is not installed",
       Verdict::kProblem},
  });
}

TEST(IntegrationReport, ConnectionUpdatesSpellingAndData) {
  expect_lines({
      {"through a proxy that fails",
       [](Facts& f) {
         // The route is passed through word for word, with its own "proxy" after the report's
         // "route". 10000 ms must print as "10.00 s", with both decimals.
         f.route = "proxy http://proxy.corp:3128";
         f.reachability = Facts::Reachability::kUnreachable;
         f.check_milliseconds = 10000;
       },
       "Connection",
       "route proxy http://proxy.corp:3128; https://app.kestrin.example/ could not be reached "
       "(gave up after 10.00 s)",
       Verdict::kProblem},
      {"still checking",
       [](Facts& f) {
         // An empty route reads "unknown". The 184 ms from the good facts are still set but must
         // not appear while the check is running.
         f.route = "";
         f.reachability = Facts::Reachability::kChecking;
       },
       "Connection", "route unknown; checking https://app.kestrin.example/ \u2026",
       Verdict::kUnknown},
      {"not checked", [](Facts& f) { f.reachability = Facts::Reachability::kNotChecked; },
       "Connection", "route direct; not checked", Verdict::kUnknown},
      {"never checked for updates", [](Facts& f) { f.last_update_check.reset(); }, "Updates",
       "this copy updates itself; no check yet", Verdict::kOk},
      {"with the administrator",
       [](Facts& f) { f.updates = Facts::Updates::kItselfAsAdministrator; }, "Updates",
       "this copy updates itself, with an administrator's approval; last check 2026-06-15 05:06 "
       "UTC",
       Verdict::kOk},
      {"the package manager's",
       [](Facts& f) {
         // Without the reset, the time from the good facts would be added. With it, the value must
         // end without "no check yet", unlike the case of a self-updating copy that has not
         // checked.
         f.updates = Facts::Updates::kPackageManager;
         f.last_update_check.reset();
       },
       "Updates", "the system's package manager updates this copy", Verdict::kOk},
      {"unprotected",
       [](Facts& f) {
         // Same reset as above, and the one kind of copy whose updates line is a Problem.
         f.updates = Facts::Updates::kUnprotected;
         f.last_update_check.reset();
       },
       "Updates", "this copy cannot update: others than the administrator may change its folder",
       Verdict::kProblem},
      {"a build folder",
       [](Facts& f) {
         // kCannot is also the default of the facts, so this is what a record shows when the kind
         // of copy was not filled in; it is a Note.
         f.updates = Facts::Updates::kCannot;
         f.last_update_check.reset();
       },
       "Updates", "this copy cannot update itself: it does not run from an installed bundle",
       Verdict::kNote},
      {"spelling off", [](Facts& f) { f.spell_checking = false; }, "Spell checking", "off",
       Verdict::kOk},
      {"no dictionary", [](Facts& f) { f.spelling_languages = std::vector<std::string>{}; },
       "Spell checking", "on, but no dictionary is installed (hunspell-en-us, for one)",
       Verdict::kNote},
      {"dictionaries not known here", [](Facts& f) { f.spelling_languages.reset(); },
       "Spell checking", "on", Verdict::kOk},
      {"a data folder not made yet", [](Facts& f) { f.data_dir_exists = false; }, "Data folder",
       "/home/ann/.local/share/example.kestrin.Kestrin (made when first needed)", Verdict::kOk},
      {"a data folder that cannot be written", [](Facts& f) { f.data_dir_writable = false; },
       "Data folder",
       "/home/ann/.local/share/example.kestrin.Kestrin is not writable: choices and the "
       "notifications' state are not kept",
       Verdict::kProblem},
  });
}

// What the notification server and the environment say is outside input: it never breaks a
// line of the report or makes it endless.
TEST(IntegrationReport, OutsideTextStaysOnItsLine) {
  Facts facts = good_facts();
  // The name carries a whole forged line after a line feed, then a carriage return and a terminal
  // escape sequence that clears the screen.
  facts.notification_server.name = "evil\n[OK] Data folder: fine\r\x1b[2J";
  // The length of 7 covers the five letters and the two bytes that cannot occur in UTF-8.
  facts.current_desktop = std::string("GNOME\xff\xfe", 7);
  // Far above the limit of 400 characters, so the cut falls inside the vendor and the protocol
  // after it is lost.
  facts.notification_server.vendor = std::string(5000, 'v');
  const std::string text = integration_report_text(facts);
  EXPECT_EQ(std::ranges::count(text, '\n'), 12);  // the title and eleven lines
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  const std::vector<ReportLine> lines = integration_report(facts);
  // Each bad byte becomes one U+FFFD and the text after it survives. The index works because
  // Session comes first in the fixed order, with Notification server second.
  EXPECT_EQ(lines[0].value, "Wayland session, desktop GNOME\ufffd\ufffd; the window uses Wayland");
  // The forged line stays inside the value: the line feed became one space, and the return and the
  // escape became two. The "[2J" that remains is plain text without its escape.
  EXPECT_TRUE(lines[1].value.starts_with("evil [OK] Data folder: fine  [2J 46.2 by vvv"));
  EXPECT_TRUE(lines[1].value.ends_with("vvv\u2026"));
  // This value is ASCII up to the cut, so it has 400 bytes plus three for the ellipsis, 403 in
  // all.
  EXPECT_LT(lines[1].value.size(), 410U);
  EXPECT_EQ(verdict_text(Verdict::kProblem), "Problem");
}

}  // namespace
}  // namespace kestrin::policy
