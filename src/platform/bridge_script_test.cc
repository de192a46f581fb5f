// The packaged page bridge, run as the shell runs it: injected after the command channel into
// the top frame of a real web view, with stand-in commands that record what they are sent.
// Navigations and new-window requests are recorded and then refused, so the page stays put.
// Clicks are real input events delivered to the view, which pages see as trusted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/build_config.h"
#include "platform/asset_server.h"
#include "platform/command_channel.h"
#include "platform/gui_test_support.h"
#include "platform/page_scripts.h"

namespace kestrin::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kOutside = "https://elsewhere.test";

std::string on_host(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}
std::string app(std::string_view path) { return on_host(build_config::kAppHost, path); }
std::string app_on_port(std::string_view port, std::string_view path) {
  return on_host(std::string(build_config::kAppHost) + ":" + std::string(port), path);
}

// A JavaScript string literal of `text` (test data only: no quotes or backslashes).
std::string js_text(const std::string& text) { return "'" + text + "'"; }

struct GdkEventFree {
  void operator()(GdkEvent* event) const noexcept { gdk_event_free(event); }
};

class BridgeScriptTest : public testing::WebViewTest {
 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    if (IsSkipped()) return;
    const std::optional<std::string> bridge = packaged_file("bridge.js");
    ASSERT_TRUE(bridge.has_value());
    context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    ASSERT_TRUE(install_asset_scheme(context_.get(), std::string(build_config::kAppHost)));
    manager_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const policy::Hosts hosts{.app = std::string(build_config::kAppHost),
                              .api = std::string(build_config::kApiHost),
                              .booking = std::string(build_config::kBookingHost),
                              .galleries = std::string(build_config::kGalleriesHost),
                              .sites = std::string(build_config::kSitesHost),
                              .root = std::string(build_config::kRootHost)};
    auto channel = CommandChannel::create(manager_.get(), hosts, pool_);
    ASSERT_TRUE(channel);
    channel_ = std::move(channel).value();
    add_top_frame_script(manager_.get(), *bridge);
    settings_ = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    view_ = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                     manager_.get(), "settings", settings_.get(), nullptr)));
    channel_->attach(view_.get());
    add_commands();
    policy_signal_ =
        ScopedSignal(view_.get(), "decide-policy", G_CALLBACK(&on_decide_policy), this);
    window_ = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(window_.get()), 900, 700);
    gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_.get()));
    gtk_widget_show_all(window_.get());
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view_.get())); }));
  }

  void TearDown() override {
    pool_.shutdown();
    policy_signal_.disconnect();
    channel_.reset();
    if (window_) gtk_widget_destroy(window_.get());
  }

  // Each stand-in records "<command>[ <argument>]". open_external and desktop_print refuse, so
  // that the bridge's own sends meet rejections as they can in the shell.
  void add_commands() {
    const auto sync = [this](std::string name, std::string arg, bool refuse) {
      channel_->add(
          Command{.name = name,
                  .kind = CommandKind::kSync,
                  .string_args = arg.empty() ? std::vector<std::string>{} : std::vector{arg},
                  .run = [this, name, arg, refuse](CommandArgs args, Responder responder) {
                    record(arg.empty() ? name : name + " " + args.at(arg));
                    if (refuse) {
                      std::move(responder).reject("Refused by the test.");
                    } else {
                      std::move(responder).resolve_null();
                    }
                  }});
    };
    sync("desktop_ready", "userAgent", false);
    sync("open_external", "url", true);
    sync("start_signin", "provider", false);
    sync("desktop_print", "", true);
    sync("refresh_notifications", "", false);
    channel_->add(Command{.name = "test_notification",
                          .kind = CommandKind::kAsync,
                          .string_args = {},
                          .run = [this](CommandArgs, Responder responder) {
                            record("test_notification");
                            std::move(responder).resolve_null();
                          }});
    channel_->add(Command{.name = "notification_permission",
                          .kind = CommandKind::kAsync,
                          .string_args = {},
                          .run = [this](CommandArgs, Responder responder) {
                            record("notification_permission");
                            std::move(responder).resolve_string("granted");
                          }});
    // Not sent by the bridge: the tests use it to know that every earlier command has arrived
    // (the channel delivers a page's messages in order).
    channel_->add(Command{
        .name = "cancel_signin",
        .kind = CommandKind::kSync,
        .string_args = {},
        .run = [](CommandArgs, Responder responder) { std::move(responder).resolve_null(); }});
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<BridgeScriptTest*>(data);
    if (!self->watching_ || (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    self->record(std::string(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "new-window "
                                                                                   : "navigate ") +
                 (uri ? uri : ""));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  void record(std::string what) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(what));
  }

  std::vector<std::string> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

  std::vector<std::string> take_records() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }

  // Shows `html` as a page at `uri`, then starts recording from scratch (on app pages, after
  // the bridge's report of the user agent, which it sends in the page's first task).
  void open_page(const std::string& uri, const std::string& html = "<p>page</p>") {
    watching_ = false;
    ASSERT_TRUE(load_html_and_wait(view_.get(), html, uri));
    watching_ = true;
    wait_for_records(uri.starts_with(app("/")) ? 1 : 0);
    take_records();
  }

  // Waits until every command the page sent so far has arrived (or been refused: pages
  // outside the app origin get an answer too).
  void settle() {
    ASSERT_EQ(run_js(view_.get(),
                     "try { await window.__kestrinInvoke('cancel_signin'); } catch (e) {}"
                     "return 'answered';"),
              "\"answered\"");
  }

  // Waits until at least `count` records exist, then until the page's commands have arrived.
  void wait_for_records(std::size_t count) {
    EXPECT_TRUE(run_until([&] { return records().size() >= count; }))
        << "records so far: " << ::testing::PrintToString(records());
    settle();
  }

  std::string js(const std::string& body) { return run_js(view_.get(), body); }

  // A press and release of the first button at (x, y) of the view, as from the pointer.
  void click_at(double x, double y) {
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_.get()));
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
    gint root_x = 0;
    gint root_y = 0;
    gdk_window_get_origin(target, &root_x, &root_y);
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      const std::unique_ptr<GdkEvent, GdkEventFree> event(gdk_event_new(type));
      event->button.window = static_cast<GdkWindow*>(g_object_ref(target));
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = root_x + x;
      event->button.y_root = root_y + y;
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      gdk_event_set_device(event.get(), pointer);
      gtk_main_do_event(event.get());
    }
  }

  // Puts a link with `attributes` over the top of the page and clicks it (on its inner span)
  // with the pointer; waits until the page's own click listener has seen the click.
  void click_link(const std::string& attributes) {
    const std::string box =
        js("document.getElementById('probe')?.remove();"
           "const holder = document.createElement('div');"
           "holder.innerHTML = '<a id=\"probe\" " +
           attributes +
           " style=\"position:fixed;left:0;top:0;width:400px;height:200px;display:block\">"
           "<span style=\"display:block;height:100%\">link</span></a>';"
           "document.body.appendChild(holder.firstChild);"
           "window.pageClicks = window.pageClicks || 0;"
           "if (!window.countsClicks) {"
           "  window.countsClicks = true;"
           "  document.addEventListener('click', () => { window.pageClicks += 1; });"
           "}"
           "const r = document.querySelector('#probe span').getBoundingClientRect();"
           "return [r.left + r.width / 2, r.top + r.height / 2, window.pageClicks];");
    double x = 0;
    double y = 0;
    int clicks = 0;
    ASSERT_EQ(std::sscanf(box.c_str(), "[%lf,%lf,%d]", &x, &y, &clicks), 3) << box;
    click_at(x, y);
    const std::string seen = std::to_string(clicks + 1);
    EXPECT_TRUE(run_until([&] { return js("return window.pageClicks;") == seen; }))
        << "the page's own listener did not see the click";
  }

  runtime::ThreadPool pool_{2};
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> manager_;
  std::unique_ptr<CommandChannel> channel_;
  GObjectPtr<WebKitSettings> settings_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<GtkWidget> window_;
  ScopedSignal policy_signal_;
  bool watching_ = false;
  std::mutex mutex_;
  std::vector<std::string> records_;  // guarded by mutex_
};

TEST_F(BridgeScriptTest, AppPagePublishesAFrozenDesktopObject) {
  ASSERT_TRUE(load_html_and_wait(view_.get(), "<p>app</p>", app("/app/home")));
  wait_for_records(1);
  // The user agent is reported before anything else, once per page.
  const std::string agent = js("return navigator.userAgent;");
  ASSERT_GT(agent.size(), 2u);
  EXPECT_THAT(take_records(), ElementsAre("desktop_ready " + agent.substr(1, agent.size() - 2)));

  EXPECT_EQ(js("const d = Object.getOwnPropertyDescriptor(window, 'kestrinDesktop');"
               "const o = d.value;"
               "return [d.writable, d.configurable, Object.isFrozen(o), o.version, o.platform,"
               "        Object.keys(o).sort(), typeof o.badge, Object.isFrozen(o.notifications),"
               "        Object.keys(o.notifications).sort(),"
               "        Object.values(o.notifications).map((f) => typeof f)];"),
            "[false,false,true,\"0.1.2\",\"macos\",[\"badge\",\"notifications\",\"platform\","
            "\"version\"],\"function\",true,[\"refresh\",\"requestPermission\",\"test\"],"
            "[\"function\",\"function\",\"function\"]]");

  // Page scripts can neither replace it nor change it (strict code sees each attempt fail).
  EXPECT_EQ(js("const before = window.kestrinDesktop;"
               "const attempts = (() => { 'use strict'; return ["
               "  () => { window.kestrinDesktop = {}; },"
               "  () => { delete window.kestrinDesktop; },"
               "  () => Object.defineProperty(window, 'kestrinDesktop', {value: {}}),"
               "  () => { window.kestrinDesktop.version = '9'; },"
               "  () => { window.kestrinDesktop.notifications.test = () => 1; },"
               "  () => { window.kestrinDesktop.extra = 1; },"
               "]; })();"
               "const failed = attempts.map((f) => { try { f(); return 'done'; }"
               "                                     catch (e) { return e.name; } });"
               "return [failed, window.kestrinDesktop === before,"
               "        window.kestrinDesktop.version];"),
            "[[\"TypeError\",\"TypeError\",\"TypeError\",\"TypeError\",\"TypeError\","
            "\"TypeError\"],true,\"0.1.2\"]");

  // Each member sends its command and hands back the command's own answer.
  EXPECT_EQ(js("const d = window.kestrinDesktop;"
               "return [await d.notifications.requestPermission(), await d.notifications.refresh(),"
               "        await d.notifications.test(), await d.badge()];"),
            "[\"granted\",null,null,null]");
  EXPECT_THAT(take_records(), ElementsAre("notification_permission", "refresh_notifications",
                                          "test_notification", "refresh_notifications"));
}

TEST_F(BridgeScriptTest, PlatformFollowsTheUserAgent) {
  const std::string windows =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  webkit_settings_set_user_agent(settings_.get(), windows.c_str());
  ASSERT_TRUE(load_html_and_wait(view_.get(), "<p>app</p>", app("/app/")));
  wait_for_records(1);
  EXPECT_THAT(take_records(), ElementsAre("desktop_ready " + windows));
  EXPECT_EQ(js("return window.kestrinDesktop.platform;"), "\"windows\"");
}

// Nothing of the bridge exists outside the app origin: no report, no object, the web view's own
// window.open and print, and clicks on outside links left to the web view.
TEST_F(BridgeScriptTest, DoesNothingOutsideTheAppOrigin) {
  for (const std::string& page :
       {on_host(build_config::kBookingHost, "/"), on_host(build_config::kApiHost, "/app/"),
        on_host(build_config::kRootHost, "/docs/"), on_host(build_config::kGalleriesHost, "/"),
        "http://" + std::string(build_config::kAppHost) + "/app/", app_on_port("8443", "/app/"),
        on_host(std::string(build_config::kAppHost) + ".elsewhere.test", "/app/")}) {
    SCOPED_TRACE(page);
    open_page(page);
    EXPECT_EQ(js("return [typeof window.kestrinDesktop, String(window.open).includes('[native "
                 "code]'), String(window.print).includes('[native code]')];"),
              "[\"undefined\",true,true]");
    click_link("href=\"" + kOutside + "/from-elsewhere\"");
    wait_for_records(1);
    EXPECT_THAT(take_records(), ElementsAre("navigate " + kOutside + "/from-elsewhere"));
  }
  watching_ = false;
  ASSERT_TRUE(load_and_wait(view_.get(), asset_uri("index.html")));
  EXPECT_EQ(js("return [typeof window.kestrinDesktop, String(window.open).includes('[native "
               "code]')];"),
            "[\"undefined\",true]");
  EXPECT_THAT(records(), IsEmpty());
}

// Where window.open sends an address: app pages load in this window, other https and mailto
// addresses go to open_external, anything else nowhere; it never makes a window.
TEST_F(BridgeScriptTest, WindowOpenRoutesTheAddress) {
  struct Case {
    std::string call;     // the arguments of window.open
    std::string result;   // what it returns
    std::string outcome;  // the one record it causes, or "" for none
  };
  const std::string blank = "\"popup\"";
  const Case cases[] = {
      {js_text(kOutside + "/a?b=1#c"), "null", "open_external " + kOutside + "/a?b=1#c"},
      {"'HTTPS://ElseWhere.TEST:443/x', '_blank', 'noopener'", "null",
       "open_external " + kOutside + "/x"},
      {"'mailto:help@kestrin.test?subject=Hi'", "null",
       "open_external mailto:help@kestrin.test?subject=Hi"},
      {js_text(on_host(build_config::kBookingHost, "/b")), "null",
       "open_external " + on_host(build_config::kBookingHost, "/b")},
      {js_text(app_on_port("8443", "/app/")), "null",
       "open_external " + app_on_port("8443", "/app/")},
      {"'https://user@" + std::string(build_config::kAppHost) + "/app/'", "null",
       "open_external https://user@" + std::string(build_config::kAppHost) + "/app/"},
      {"'http://" + std::string(build_config::kAppHost) + "/app/'", "null", ""},
      {"'tel:+15550100'", "null", ""},
      {"'about:blank#top'", "null", ""},
      {"'javascript:void(0)'", "null", ""},
      {"'/app/next?x=1'", "null", "navigate " + app("/app/next?x=1")},
      {"'settings'", "null", "navigate " + app("/app/settings")},
      {js_text(app_on_port("443", "/pricing")), "null", "navigate " + app("/pricing")},
      {"", blank, ""},
      {"undefined", blank, ""},
      {"'about:blank'", blank, ""},
      {"''", blank, ""},
      {"{toString: () => '/app/from-object'}", "null", "navigate " + app("/app/from-object")},
  };
  open_page(app("/app/home"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(js("const w = window.open(" + c.call +
                 ");"
                 "return w === null ? null : (w && w.location ? 'popup' : String(w));"),
              c.result);
    wait_for_records(c.outcome.empty() ? 0 : 1);
    if (c.outcome.empty()) {
      EXPECT_THAT(take_records(), IsEmpty());
    } else {
      EXPECT_THAT(take_records(), ElementsAre(c.outcome));
    }
  }
  // An address that does not parse throws in the caller, as URL construction does.
  EXPECT_EQ(js("try { window.open('https://exa mple.test/'); return 'no error'; }"
               "catch (e) { return e.name; }"),
            "\"TypeError\"");
  settle();
  EXPECT_THAT(take_records(), IsEmpty());
}

TEST_F(BridgeScriptTest, BlankPopupRoutesWhateverAddressItIsGiven) {
  open_page(app("/app/home"));
  EXPECT_EQ(js("const w = window.open();"
               "window.popup = w;"
               "const seen = [w.closed, w.location.href, String(w.location), w.focus()];"
               "w.opener = null;"  // what pages commonly do with a new window; allowed
               "w.location = '" +
               kOutside +
               "/one';"
               "seen.push(w.location.href);"
               "w.location.href = 'mailto:a@kestrin.test';"
               "seen.push(w.location.href);"
               "seen.push(w.closed);"
               "w.close();"
               "seen.push(w.closed);"
               "return seen;"),
            "[false,\"about:blank\",\"about:blank\",null,\"" + kOutside +
                "/one\",\"mailto:a@kestrin.test\",false,true]");
  wait_for_records(2);
  EXPECT_THAT(take_records(), ElementsAre("open_external " + kOutside + "/one",
                                          "open_external mailto:a@kestrin.test"));

  // assign and replace route too; an app page loads in this window.
  EXPECT_EQ(js("window.popup.location.assign('/app/assigned'); return 0;"), "0");
  wait_for_records(1);
  EXPECT_THAT(take_records(), ElementsAre("navigate " + app("/app/assigned")));
  EXPECT_EQ(js("window.popup.location.replace('" + kOutside + "/replaced'); return 0;"), "0");
  wait_for_records(1);
  EXPECT_THAT(take_records(), ElementsAre("open_external " + kOutside + "/replaced"));

  // An address that does not parse is kept as given, and the assignment throws.
  EXPECT_EQ(js("try { window.popup.location = 'https://exa mple.test/'; } catch (e) {"
               "  return [e.name, window.popup.location.href]; }"
               "return 'no error';"),
            "[\"TypeError\",\"https://exa mple.test/\"]");
  settle();
  EXPECT_THAT(take_records(), IsEmpty());
}

// The bridge's own commands: print goes to the shell and returns at once; their refusals
// (both stand-ins refuse) never reach the page.
TEST_F(BridgeScriptTest, OwnCommandsSwallowTheirRefusals) {
  open_page(app("/app/home"));
  EXPECT_EQ(
      js("window.unhandled = [];"
         "addEventListener('unhandledrejection', (e) => window.unhandled.push(String(e.reason)));"
         "const printed = window.print();"
         "window.open('" +
         kOutside +
         "/refused');"
         "return printed === undefined;"),
      "true");
  wait_for_records(2);
  EXPECT_THAT(take_records(),
              ElementsAre("desktop_print", "open_external " + kOutside + "/refused"));
  // Rejections are reported after a turn of the event loop at most; give it a few.
  EXPECT_EQ(js("for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));"
               "return window.unhandled;"),
            "[]");
  // The page's own calls hand the refusal to the page.
  EXPECT_EQ(js("return await window.__kestrinInvoke('desktop_print');"),
            "error: Refused by the test.");
}

// The user's clicks on links, by where the link leads.
TEST_F(BridgeScriptTest, UserClicksOnLinksGoWhereTheRulesSay) {
  const std::string app_host(build_config::kAppHost);
  struct Case {
    std::string link;     // the link's attributes
    std::string outcome;  // the one record the click causes
  };
  const Case cases[] = {
      // Outside addresses leave through open_external, whatever the target.
      {"href=\"" + kOutside + "/x?q=1\"", "open_external " + kOutside + "/x?q=1"},
      {"href=\"" + kOutside + "/y\" target=\"_blank\"", "open_external " + kOutside + "/y"},
      {"href=\"https://" + std::string(build_config::kRootHost) + "/privacy/\"",
       "open_external https://" + std::string(build_config::kRootHost) + "/privacy/"},
      {"href=\"https://" + std::string(build_config::kRootHost) + "/docsite\"",
       "open_external https://" + std::string(build_config::kRootHost) + "/docsite"},
      {"href=\"https://" + app_host + ":8443/app/\"",
       "open_external https://" + app_host + ":8443/app/"},
      {"href=\"https://user:pw@" + app_host + "/app/\"",
       "open_external https://user:pw@" + app_host + "/app/"},
      // Other schemes too (the shell refuses them); their own action does not happen.
      {"href=\"http://" + app_host + "/app/\"", "open_external http://" + app_host + "/app/"},
      {"href=\"javascript:window.linkRan = true\"",
       "open_external javascript:window.linkRan = true"},
      {"href=\"tel:+15550100\"", "open_external tel:+15550100"},
      {"href=\"data:text/html,hello\"", "open_external data:text/html,hello"},
      // Provider starts of the app origin: sign-in when bare, the browser otherwise.
      {"href=\"/api/v1/web/auth/google/start\"", "start_signin google"},
      {"href=\"https://" + app_host + ":443/api/v1/web/auth/microsoft/start\" target=\"_blank\"",
       "start_signin microsoft"},
      {"href=\"/api/v1/web/auth/google/start?next=/app\"",
       "open_external " + app("/api/v1/web/auth/google/start?next=/app")},
      {"href=\"/api/v1/web/auth/microsoft/start#again\"",
       "open_external " + app("/api/v1/web/auth/microsoft/start#again")},
      // Not provider starts: other providers, paths, origins. Internal, so left to the view.
      {"href=\"/api/v1/web/auth/github/start\"",
       "navigate " + app("/api/v1/web/auth/github/start")},
      {"href=\"/api/v1/web/auth/google/start/x\"",
       "navigate " + app("/api/v1/web/auth/google/start/x")},
      {"href=\"" + on_host(build_config::kApiHost, "/api/v1/web/auth/google/start") + "\"",
       "navigate " + on_host(build_config::kApiHost, "/api/v1/web/auth/google/start")},
      // New-window links to app pages load here; other internal links are left alone.
      {"href=\"/pricing\" target=\"_blank\"", "navigate " + app("/pricing")},
      {"href=\"/app/settings\"", "navigate " + app("/app/settings")},
      {"href=\"" + on_host(build_config::kBookingHost, "/") + "\"",
       "navigate " + on_host(build_config::kBookingHost, "/")},
      {"href=\"" + on_host(build_config::kBookingHost, "/") + "\" target=\"_blank\"",
       "new-window " + on_host(build_config::kBookingHost, "/")},
      {"href=\"https://" + std::string(build_config::kRootHost) + "/docs\"",
       "navigate https://" + std::string(build_config::kRootHost) + "/docs"},
      {"href=\"https://" + std::string(build_config::kRootHost) + "/docs/guide\"",
       "navigate https://" + std::string(build_config::kRootHost) + "/docs/guide"},
      {"href=\"" + on_host(build_config::kSitesHost, "/s") + "\"",
       "navigate " + on_host(build_config::kSitesHost, "/s")},
      {"href=\"" + on_host(build_config::kGalleriesHost, "/g") + "\"",
       "navigate " + on_host(build_config::kGalleriesHost, "/g")},
  };
  open_page(app("/app/links"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    click_link(c.link);
    wait_for_records(1);
    EXPECT_THAT(take_records(), ElementsAre(c.outcome));
  }
  EXPECT_EQ(js("return window.linkRan === undefined;"), "true");

  // An anchor without an address is no link.
  click_link("name=\"anchor\"");
  settle();
  EXPECT_THAT(take_records(), IsEmpty());
}

// Clicks that page scripts make are left to the web view.
TEST_F(BridgeScriptTest, ScriptClicksAreNotIntercepted) {
  open_page(app("/app/home"));
  EXPECT_EQ(js("const a = document.createElement('a');"
               "a.href = '" +
               kOutside +
               "/scripted';"
               "document.body.appendChild(a);"
               "a.click();"
               "return 0;"),
            "0");
  wait_for_records(1);
  EXPECT_THAT(take_records(), ElementsAre("navigate " + kOutside + "/scripted"));
}

// Page scripts that replace the built-ins the bridge relies on do not change what it does.
TEST_F(BridgeScriptTest, PageScriptsCannotBendTheBridge) {
  open_page(app("/app/home"));
  EXPECT_EQ(js("const lie = { get: () => 'https://" + std::string(build_config::kAppHost) +
               "' };"
               "for (const name of ['origin', 'href', 'hostname', 'protocol', 'pathname']) {"
               "  Object.defineProperty(URL.prototype, name, lie);"
               "}"
               "window.URL = function () { return {}; };"
               "String.prototype.startsWith = () => true;"
               "window.String = () => '/app/';"
               "RegExp.prototype.exec = () => null;"
               "Element.prototype.closest = () => null;"
               "Element.prototype.getAttribute = () => null;"
               "Event.prototype.preventDefault = () => {};"
               "Array.prototype[Symbol.iterator] = function* () {};"
               "return 0;"),
            "0");
  EXPECT_EQ(js("window.open('" + kOutside + "/bent'); return 0;"), "0");
  wait_for_records(1);
  EXPECT_THAT(take_records(), ElementsAre("open_external " + kOutside + "/bent"));
  click_link("href=\"" + kOutside + "/bent-click\"");
  wait_for_records(1);
  EXPECT_THAT(take_records(), ElementsAre("open_external " + kOutside + "/bent-click"));
  click_link("href=\"/api/v1/web/auth/google/start\"");
  wait_for_records(1);
  EXPECT_THAT(take_records(), ElementsAre("start_signin google"));
}

}  // namespace
}  // namespace kestrin::platform
