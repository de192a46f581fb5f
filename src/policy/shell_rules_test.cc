/*
 * Checks the shell's rules as plain functions over tables of inputs and expected answers, with no
 * window or network. Addresses are parsed first, by the helper, the test or the rule itself, so
 * the expected answers also rest on how the parser normalises case and default ports. The host
 * names come from test_hosts, and one test swaps the app host to show that the answers follow it.
 * Near misses stand beside accepted inputs in several tables, so that a looser comparison would
 * fail.
 */
#include "policy/shell_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "policy/test_hosts.h"

namespace kestrin::policy {
namespace {

url::Url parsed(std::string_view address) {
  auto u = url::Url::parse(address);
  EXPECT_TRUE(u) << address;
  return u ? *u : *url::Url::parse("about:invalid");
}

struct NavigationCase {
  std::string_view address;
  Navigation expected;
};

// The table pins the order of the checks. A provider start on the app host is cancelled although
// the host is internal, because the markers are tested before the internal rule. The same text
// after ? or # is allowed, because only the path is searched. The upper-case asset address passes
// because parsing lowers the scheme before it is compared.
TEST(NavigationDecision, LoadsPackagedPagesAndInternalAddressesOnly) {
  constexpr auto kAllow = Navigation::kAllow;
  constexpr auto kCancel = Navigation::kCancel;
  const NavigationCase cases[] = {
      // The packaged pages, under the shell's own scheme, whatever the path.
      {"kestrin-asset://localhost/index.html", kAllow},
      {"kestrin-asset://localhost/smoke.html?x#y", kAllow},
      {"KESTRIN-ASSET://localhost/index.html", kAllow},
      // The asset host is not a way in over http(s).
      {"http://localhost/index.html", kCancel},
      {"https://localhost/index.html", kCancel},
      // Internal addresses.
      {"https://app.kestrin.test/", kAllow},
      {"https://app.kestrin.test/app/settings?tab=1#x", kAllow},
      {"https://app.kestrin.test:443/app", kAllow},
      {"https://api.kestrin.test/v1/x", kAllow},
      {"https://book.kestrin.test/b", kAllow},
      {"https://galleries.kestrin.test/", kAllow},
      {"https://sites.kestrin.test/s", kAllow},
      {"https://kestrin.test/docs", kAllow},
      {"https://kestrin.test/docs/guide", kAllow},
      // Port, user information, scheme.
      {"https://app.kestrin.test:8443/app", kCancel},
      {"https://user@app.kestrin.test/app", kCancel},
      {"https://user:pw@app.kestrin.test/app", kCancel},
      {"http://app.kestrin.test/app", kCancel},
      {"http://api.kestrin.test/", kCancel},
      {"http://kestrin.test/docs", kCancel},
      // Root host outside the documentation.
      {"https://kestrin.test/docsite", kCancel},
      {"https://kestrin.test/DOCS", kCancel},
      {"https://kestrin.test/privacy/", kCancel},
      {"https://kestrin.test/", kCancel},
      // Provider sign-in starts: cancelled on any host, also on internal ones.
      {"https://app.kestrin.test/api/v1/web/auth/microsoft/start", kCancel},
      {"https://app.kestrin.test/api/v1/web/auth/microsoft/start?next=/app", kCancel},
      {"https://app.kestrin.test/api/v1/web/auth/google/start", kCancel},
      {"https://api.kestrin.test/web/auth/google/start/extra", kCancel},
      {"https://kestrin.test/docs/web/auth/google/start", kCancel},
      {"https://evil.test/web/auth/google/start/extra", kCancel},
      // Near misses of the markers are ordinary internal pages.
      {"https://app.kestrin.test/api/v1/web/auth/google/begin", kAllow},
      {"https://app.kestrin.test/app?next=/web/auth/google/start", kAllow},
      {"https://app.kestrin.test/app#/web/auth/google/start", kAllow},
      // Everything else.
      {"https://evil.test/", kCancel},
      {"about:blank", kCancel},
      {"data:text/html,hi", kCancel},
      {"javascript:alert(1)", kCancel},
      {"file:///etc/passwd", kCancel},
      {"mailto:help@kestrin.test", kCancel},
      {"kestrin://open/settings", kCancel},
  };
  const Hosts hosts = test_hosts();
  // The address is printed with a failure, and EXPECT lets the loop continue, so one run shows
  // each row that is wrong.
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_decision(parsed(c.address), hosts), c.expected) << c.address;
  }
}

struct NewWindowCase {
  std::string_view address;
  NewWindow expected;
};

// A row falls through three checks: about:blank, the app host, then the external rule. Port 8443
// on the app host fails the second and passes the third, so it opens outside. An address with user
// information fails both and is refused. about:blank#top is not equal to about:blank, so it gets
// past the first check and is refused by the last.
TEST(NewWindowDecision, LoadsAppHostPagesOpensExternalOnesAndRefusesTheRest) {
  constexpr auto kRefuse = NewWindow::kRefuse;
  constexpr auto kLoad = NewWindow::kLoadInWindow;
  constexpr auto kOpen = NewWindow::kOpenExternal;
  const NewWindowCase cases[] = {
      {"about:blank", kRefuse},
      {"ABOUT:blank", kRefuse},
      {"about:blank#top", kRefuse},  // neither an app page nor external
      {"about:srcdoc", kRefuse},
      // The app host, any path: loads in the main window.
      {"https://app.kestrin.test/app/requests/1", kLoad},
      {"https://app.kestrin.test/pricing", kLoad},
      {"https://app.kestrin.test/", kLoad},
      {"https://app.kestrin.test:443/pricing", kLoad},
      {"https://APP.kestrin.test/x", kLoad},
      // Not an app page; https without user information goes to the browser.
      {"https://app.kestrin.test:8443/app", kOpen},
      {"https://api.kestrin.test/v1", kOpen},
      {"https://kestrin.test/docs/", kOpen},
      {"https://kestrin.test/privacy/", kOpen},
      {"https://evil.test/x", kOpen},
      {"https://sub.app.kestrin.test/app", kOpen},
      {"mailto:help@kestrin.test", kOpen},
      {"mailto:help@kestrin.test?subject=Hi", kOpen},
      // User information: neither an app page nor external.
      {"https://user@app.kestrin.test/app", kRefuse},
      {"https://user:pw@app.kestrin.test/app", kRefuse},
      {"https://user@evil.test/", kRefuse},
      // Other schemes.
      {"http://app.kestrin.test/app", kRefuse},
      {"http://evil.test/", kRefuse},
      {"tel:+15551234", kRefuse},
      {"javascript:alert(1)", kRefuse},
      {"data:text/html,hi", kRefuse},
      {"file:///etc/passwd", kRefuse},
      {"kestrin-asset://localhost/index.html", kRefuse},
      {"kestrin://open/settings", kRefuse},
  };
  const Hosts hosts = test_hosts();
  for (const auto& c : cases) {
    EXPECT_EQ(new_window_decision(parsed(c.address), hosts), c.expected) << c.address;
  }
}

// Only the app host changes here. The former app host then counts as any outside https address:
// not loaded in the window, opened in the browser as a new window, and given no commands. A host
// name fixed inside a rule would fail one of these pairs.
TEST(ShellRules, FollowTheGivenHosts) {
  Hosts hosts = test_hosts();
  hosts.app = "app.other.test";
  EXPECT_EQ(navigation_decision(parsed("https://app.kestrin.test/app"), hosts),
            Navigation::kCancel);
  EXPECT_EQ(navigation_decision(parsed("https://app.other.test/app"), hosts), Navigation::kAllow);
  EXPECT_EQ(new_window_decision(parsed("https://app.kestrin.test/app"), hosts),
            NewWindow::kOpenExternal);
  EXPECT_EQ(new_window_decision(parsed("https://app.other.test/app"), hosts),
            NewWindow::kLoadInWindow);
  EXPECT_EQ(page_capability("https://app.kestrin.test/app", hosts), Capability::kNone);
  EXPECT_EQ(page_capability("https://app.other.test/app", hosts), Capability::kApp);
}

// The page is kept as text, not as a parsed Url, because page_capability does its own parsing and
// must answer kNone for text that is no address.
struct CapabilityCase {
  std::string_view page;
  Capability expected;
};

// Scheme and origin must both match. An explicit :443 is the default port and drops out of the
// origin, so it is granted, while :8443 stays in and is not. wss fails on the scheme although the
// host is right. The look-alike hosts fail because the origin is compared whole, not by prefix or
// suffix.
TEST(PageCapability, GrantsTheAppOriginAndThePackagedPages) {
  constexpr auto kApp = Capability::kApp;
  constexpr auto kOffline = Capability::kOffline;
  constexpr auto kNone = Capability::kNone;
  const CapabilityCase cases[] = {
      {"https://app.kestrin.test/", kApp},
      {"https://app.kestrin.test", kApp},
      {"https://app.kestrin.test/app/settings?tab=1#x", kApp},
      {"https://app.kestrin.test/pricing", kApp},
      {"https://app.kestrin.test:443/app", kApp},
      {"HTTPS://APP.KESTRIN.TEST/app", kApp},
      {"kestrin-asset://localhost/index.html", kOffline},
      {"kestrin-asset://localhost/smoke.html", kOffline},
      // Other origins, however close.
      {"https://app.kestrin.test:8443/app", kNone},
      {"http://app.kestrin.test/app", kNone},
      {"https://api.kestrin.test/app", kNone},
      {"https://kestrin.test/docs/", kNone},
      {"https://sub.app.kestrin.test/app", kNone},
      {"https://app.kestrin.test.evil.test/app", kNone},
      {"https://evil.test/https://app.kestrin.test/", kNone},
      {"wss://app.kestrin.test/", kNone},
      {"blob:https://app.kestrin.test/0f1e", kNone},
      {"http://localhost/index.html", kNone},
      {"about:blank", kNone},
      {"data:text/html,hi", kNone},
      // Not an address at all.
      {"", kNone},
      {"app.kestrin.test", kNone},
      {"https://[::1", kNone},
  };
  const Hosts hosts = test_hosts();
  for (const auto& c : cases) {
    EXPECT_EQ(page_capability(c.page, hosts), c.expected) << c.page;
  }
}

TEST(CapabilityGrants, ListsExactlyTheCommandsOfEachCapability) {
  // Repeats the list that is private to shell_rules.cc. A command removed or renamed there fails
  // here; a new one has to be added by hand to be covered.
  const std::vector<std::string_view> app_commands = {
      "cancel_signin", "desktop_print",         "desktop_ready", "notification_permission",
      "open_external", "refresh_notifications", "start_signin",  "test_notification",
  };
  for (const auto command : app_commands) {
    EXPECT_TRUE(capability_grants(Capability::kApp, command)) << command;
    // The capabilities do not build on each other: the offline pages get none of the app's
    // commands, and further down the app does not get the offline one.
    EXPECT_FALSE(capability_grants(Capability::kOffline, command)) << command;
    EXPECT_FALSE(capability_grants(Capability::kNone, command)) << command;
  }
  EXPECT_TRUE(capability_grants(Capability::kOffline, "retry_connection"));
  EXPECT_FALSE(capability_grants(Capability::kApp, "retry_connection"));
  EXPECT_FALSE(capability_grants(Capability::kNone, "retry_connection"));

  // Exact names only: no prefixes, extensions, case changes or other commands.
  const std::string_view near_misses[] = {
      "",
      "desktop_ready_x",
      "desktop_read",
      "Desktop_ready",
      "desktop_ready ",
      "retry_connection2",
      "retry",
      std::string_view("desktop_ready\0", 14),
      "check_updates",
      "inspect_window",
  };
  // Each near miss is tried against each capability, since a name refused by one could still be
  // let through by another. The entry with a NUL gives its length as 14 because the name has 13
  // characters; without the length the view would end before the NUL and be the valid command.
  for (const auto command : near_misses) {
    for (const auto capability : {Capability::kApp, Capability::kOffline, Capability::kNone}) {
      EXPECT_FALSE(capability_grants(capability, command)) << command;
    }
  }
}

struct ArgsCase {
  // A vector of std::string converts to the span the function takes, and can hold an argument with
  // a NUL inside.
  std::vector<std::string> args;
  bool expected;
};

// Position does not matter but the whole argument does, so a value after = or a leading space
// makes it a different argument. The switch has 12 characters; the explicit length of 13 keeps the
// trailing NUL, which must also prevent a match.
TEST(SmokeTestRequested, MatchesTheExactArgumentAnywhere) {
  const ArgsCase cases[] = {
      {{"kestrin"}, false},
      {{}, false},
      {{"kestrin", "--smoke-test"}, true},
      {{"kestrin", "kestrin://open/x", "--smoke-test", "more"}, true},
      {{"--smoke-test"}, true},  // the program path is part of the scan
      {{"kestrin", "--smoke-testx"}, false},
      {{"kestrin", "--Smoke-Test"}, false},
      {{"kestrin", "--smoke-tes"}, false},
      {{"kestrin", "-smoke-test"}, false},
      {{"kestrin", " --smoke-test"}, false},
      {{"kestrin", "--smoke-test=1"}, false},
      {{"kestrin", std::string("--smoke-test\0", 13)}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) {
      // The brackets make an empty list, a leading space or the split between arguments visible in
      // a failure message.
      joined += "[" + a + "]";
    }
    EXPECT_EQ(smoke_test_requested(c.args), c.expected) << joined;
  }
}

// Length and content are tested apart: 1024 and 1025 bytes of the same letter differ only in size.
// The bytes of a non-ASCII letter fail whether char is signed or not, being below the space as
// negative values or above 0x7E as positive ones. The NUL case gives its length, 8, so that the
// text does not stop at the NUL.
TEST(UsableActivationToken, IsOneTo1024BytesOfPrintableAsciiWithoutSpaces) {
  const struct {
    std::string token;
    bool usable;
  } cases[] = {
      {"1f592b11-4068-4c19-b2dd-e440bfed966c", true},       // a Wayland compositor's
      {"gnome-shell-1234-host-kestrin-3_TIME12345", true},  // an X11 startup identifier
      {"_TIME12345", true},
      {"x", true},
      {std::string(1024, 'a'), true},
      {std::string(1025, 'a'), false},
      {"", false},
      {"with space", false},
      {"tab\there", false},
      {"line\nend", false},
      {std::string("nul\0byte", 8), false},
      {"caf\xc3\xa9", false},
      {"del\x7f", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usable_activation_token(c.token), c.usable) << c.token;
  }
}

// Applies `step` `count` times from `factor`, as the View menu does.
double zoom_after(double factor, ZoomStep step, int count) {
  // Each result is the next input, so rounding errors add up as they do in use; multiplying the
  // step by the count could give another value.
  for (int i = 0; i < count; ++i) {
    factor = next_zoom(factor, step);
  }
  return factor;
}

TEST(NextZoom, StepsByAddingToTheStoredFactorWithinHalfToDouble) {
  // Exact comparisons on purpose: the steps are defined in binary floating point.
  EXPECT_EQ(next_zoom(1.0, ZoomStep::kIn), 1.1);
  // Nine steps stay below the maximum, so the tenth must still change the factor. From there the
  // cap returns exactly 2.0, however many steps follow.
  EXPECT_LT(zoom_after(1.0, ZoomStep::kIn, 9), 2.0);
  EXPECT_EQ(zoom_after(1.0, ZoomStep::kIn, 10), 2.0);
  EXPECT_EQ(zoom_after(1.0, ZoomStep::kIn, 25), 2.0);

  // Five steps out end just above the minimum, so a sixth still has an effect: the sum falls to
  // about 0.4 and the floor lifts it to exactly 0.5.
  EXPECT_EQ(zoom_after(1.0, ZoomStep::kOut, 5), 0.5000000000000001);
  EXPECT_EQ(zoom_after(1.0, ZoomStep::kOut, 6), 0.5);
  EXPECT_EQ(zoom_after(1.0, ZoomStep::kOut, 20), 0.5);

  // The reset ignores the factor it is given, including both limits and the value just above the
  // lower one.
  for (const double factor : {0.5, 0.5000000000000001, 1.0, 1.7, 2.0}) {
    EXPECT_EQ(next_zoom(factor, ZoomStep::kReset), 1.0) << factor;
  }
}

// The scheme alone decides. DATA: counts because parsing lowers it, while the words data and blob
// at the end of a path do not.
TEST(MayBecomeDownload, IsTrueForDataAndBlobAddressesOnly) {
  for (const std::string_view text :
       {"data:text/plain,x", "DATA:,x", "blob:https://app.kestrin.test/3f2a", "blob:null/x"}) {
    const std::optional<url::Url> target = url::Url::parse(text);
    // The check has to be fatal, because the next line dereferences the optional.
    ASSERT_TRUE(target) << text;
    EXPECT_TRUE(may_become_download(*target)) << text;
  }
  for (const std::string_view text : {"https://app.kestrin.test/files/data", "about:blank",
                                      "javascript:void(0)", "kestrin-asset://localhost/blob"}) {
    const std::optional<url::Url> target = url::Url::parse(text);
    ASSERT_TRUE(target) << text;
    EXPECT_FALSE(may_become_download(*target)) << text;
  }
}

// The limit counts bytes, while control characters are judged by decoded code point. U+0085 is
// stored as the two bytes C2 85, so a test on single bytes below 0x20 would miss it. U+00A0 is the
// first code point past the refused range. The last case holds two bytes of a three-byte character
// and is refused as invalid UTF-8.
TEST(AcceptableUserAgent, KeepsOneTo512BytesOfTextWithoutControlCharacters) {
  const std::string webkit =
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
      "Safari/605.1.15";
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {webkit, true},
      {"x", true},
      {std::string(512, 'a'), true},
      {std::string(510, 'a') + "\u00e9", true},  // 512 bytes, 511 characters
      {"\u00e9t\u00e9 \U0001F426", true},
      {"", false},
      {std::string(513, 'a'), false},
      {std::string(511, 'a') + "\u00e9", false},  // 511 characters, but 513 bytes
      {webkit + "\t", false},
      {std::string("nul\0x", 5), false},
      {"line\nbreak", false},
      {"delete\x7f", false},
      {"c1 \u0085 next line", false},
      {"c1 \u009f", false},
      {"just after \u00a0 the C1 range", true},
      {"bad \xff byte", false},
      {"cut \xe2\x82", false},
  };
  for (const Case& c : cases) {
    // The size is printed as well because the rows of 512 and 513 bytes look alike in a message.
    EXPECT_EQ(acceptable_user_agent(c.text), c.accepted) << c.text.size() << " bytes: " << c.text;
  }
}

TEST(PageReportInTitle, TakesTheTextAfterThePrefixUpTo1023Bytes) {
  const std::string prefix(kInspectTitlePrefix);
  // The result is a view into the title, here a temporary that lives until the comparison is done.
  // Storing the view for a later line would leave it dangling.
  EXPECT_EQ(page_report_in_title(prefix + "{}"), "{}");
  // The prefix alone gives an empty report, which is different from no report at all.
  EXPECT_EQ(page_report_in_title(prefix), "");
  const std::string longest(kMaxPageReportBytes, 'x');
  EXPECT_EQ(page_report_in_title(prefix + longest), longest);
  // One byte over the limit drops the whole report; it is not cut to fit.
  EXPECT_EQ(page_report_in_title(prefix + longest + "x"), std::nullopt);
  // The prefix ends with a space, so the title without one does not match. It must also stand at
  // the very start and in the same case, which the leading space and the small k test.
  for (const std::string title : {"Kestrin inspect", "kestrin inspect {}", " Kestrin inspect {}",
                                  "Kestrin smoke ready", ""}) {
    EXPECT_EQ(page_report_in_title(title), std::nullopt) << title;
  }
}

}  // namespace
}  // namespace kestrin::policy
