#include "platform/command_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/asset_server.h"
#include "platform/gui_test_support.h"
#include "policy/test_hosts.h"

namespace kestrin::platform {
namespace {

using ::testing::ElementsAre;

class CommandChannelTest : public testing::WebViewTest {
 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    // A skip in the base SetUp() only leaves that function, so it is checked again here before any
    // WebKit object is made.
    if (IsSkipped()) return;
    context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    ASSERT_TRUE(install_asset_scheme(context_.get(), policy::test_hosts().app));
    manager_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto channel = CommandChannel::create(manager_.get(), policy::test_hosts(), pool_);
    ASSERT_TRUE(channel);
    channel_ = std::move(channel).value();
    // Both objects are construct-only properties, so they cannot be set on a finished view. A new
    // widget starts with a floating reference, hence retain() here, where the plain objects above
    // are adopted.
    view_ = GObjectPtr<WebKitWebView>::retain(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                     "user-content-manager", manager_.get(), nullptr)));
    channel_->attach(view_.get());
    add_commands();
  }

  // Runs after a skipped SetUp() too, when channel_ is still null. The pool is stopped first,
  // while the channel and the members that the handlers reach through `this` exist; left to the
  // destructors, mutex_, user_agents_ and retries_ would go before pool_.
  void TearDown() override {
    pool_.shutdown();
    channel_.reset();
  }

  // Stand-ins with the names and argument shapes of real commands.
  void add_commands() {
    channel_->add(Command{.name = "desktop_ready",
                          .kind = CommandKind::kSync,
                          .string_args = {"userAgent"},
                          .run = [this](CommandArgs args, Responder responder) {
                            std::lock_guard lock(mutex_);
                            user_agents_.push_back(args.at("userAgent"));
                            std::move(responder).resolve_null();
                          }});
    channel_->add(Command{.name = "open_external",
                          .kind = CommandKind::kSync,
                          .string_args = {"url"},
                          .run = [](CommandArgs, Responder responder) {
                            std::move(responder).reject("This link is invalid.");
                          }});
    channel_->add(Command{.name = "notification_permission",
                          .kind = CommandKind::kAsync,
                          .string_args = {},
                          .run = [](CommandArgs, Responder responder) {
                            std::move(responder).resolve_string("granted");
                          }});
    channel_->add(Command{.name = "retry_connection",
                          .kind = CommandKind::kAsync,
                          .string_args = {},
                          .run = [this](CommandArgs, Responder responder) {
                            // Answered from the worker, as the real check does.
                            retries_.fetch_add(1);
                            // The count rises before the answer is sent, so a test that has read
                            // true can check retries_ at once.
                            std::move(responder).resolve_bool(true);
                          }});
  }

  // `call` is pasted in as the argument list, so a test can leave arguments out or pass a wrong
  // type. The answer is JSON text: "granted" keeps its quotes, null is bare, and a rejection reads
  // "error: " followed by its message.
  std::string invoke(const std::string& call) {
    return run_js(view_.get(), "return await window.__kestrinInvoke(" + call + ");");
  }

  std::vector<std::string> user_agents() {
    std::lock_guard lock(mutex_);
    return user_agents_;
  }

  runtime::ThreadPool pool_{2};
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> manager_;
  std::unique_ptr<CommandChannel> channel_;
  GObjectPtr<WebKitWebView> view_;
  std::mutex mutex_;
  std::vector<std::string> user_agents_;  // guarded by mutex_
  // Atomic because a worker raises it while the main thread polls it.
  std::atomic<int> retries_{0};
};

struct Call {
  std::string call;
  std::string answer;
};

// A known command the page was not granted gives "Not allowed.", an unregistered name gives
// "Unknown command.", and only a granted, registered command gets as far as the check of its
// arguments.
TEST_F(CommandChannelTest, AppPageReachesItsCommandsAndNothingElse) {
  ASSERT_TRUE(load_html_and_wait(view_.get(), "<p>app</p>", "https://app.kestrin.test/app/home"));
  const Call calls[] = {
      {"'desktop_ready', {userAgent: 'UA 1'}", "null"},
      {"'notification_permission'", "\"granted\""},
      {"'notification_permission', {}", "\"granted\""},
      {"'open_external', {url: 'x'}", "error: This link is invalid."},
      // Granted to the offline page only.
      {"'retry_connection'", "error: Not allowed."},
      // Names the channel does not know, also ones that begin or end like a known one.
      {"'no_such_command'", "error: Unknown command."},
      {"'desktop_ready_now', {userAgent: 'x'}", "error: Unknown command."},
      {"'desktop_read', {userAgent: 'x'}", "error: Unknown command."},
      {"'DESKTOP_READY', {userAgent: 'x'}", "error: Unknown command."},
      {"42", "error: Unknown command."},
      // Granted, but not a command of this build.
      {"'desktop_print'", "error: Unknown command."},
      // Arguments missing, mistyped, or not an object.
      {"'desktop_ready'", "error: Invalid arguments."},
      {"'desktop_ready', {userAgent: 5}", "error: Invalid arguments."},
      {"'desktop_ready', {userAgent: null}", "error: Invalid arguments."},
      {"'desktop_ready', {useragent: 'x'}", "error: Invalid arguments."},
      {"'desktop_ready', 'UA'", "error: Invalid arguments."},
      {"'desktop_ready', ['UA']", "error: Invalid arguments."},
      {"'desktop_ready', {userAgent: 1n}", "error: Invalid arguments."},
      // Extra arguments are ignored.
      {"'desktop_ready', {userAgent: 'UA 2', extra: [1, 2]}", "null"},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(invoke(c.call), c.answer);
  }
  // Of all the desktop_ready rows just the first and the last were accepted; a bad argument must
  // stop the call before the handler, or its value would show up here.
  EXPECT_THAT(user_agents(), ElementsAre("UA 1", "UA 2"));
  EXPECT_EQ(retries_.load(), 0);
}

TEST_F(CommandChannelTest, OfflinePageMayOnlyRetry) {
  ASSERT_TRUE(load_and_wait(view_.get(), asset_uri("index.html")));
  EXPECT_EQ(invoke("'retry_connection'"), "true");
  EXPECT_EQ(retries_.load(), 1);
  EXPECT_EQ(invoke("'desktop_ready', {userAgent: 'offline'}"), "error: Not allowed.");
  EXPECT_EQ(invoke("'notification_permission'"), "error: Not allowed.");
  EXPECT_EQ(invoke("'retry_connection_now'"), "error: Unknown command.");
  EXPECT_TRUE(user_agents().empty());
  // The page's own Retry button goes through the same channel; a true answer leaves the page
  // as it is (the shell loads the app itself).
  EXPECT_EQ(run_js(view_.get(), "document.getElementById('retry').click(); return 0;"), "0");
  // The click script returns without waiting for the command, so the count is polled: one from the
  // direct call above plus one from the button makes 2.
  EXPECT_TRUE(run_until([&] { return retries_.load() == 2; }));
  EXPECT_EQ(run_js(view_.get(), "return document.getElementById('status').textContent;"),
            "\"Connecting\xE2\x80\xA6\"");
}

// Each address misses the app origin by host, scheme or port, some of them only just: plain http,
// port 8443, or the app host with a further label appended. A path of /app/ earns nothing.
TEST_F(CommandChannelTest, PagesOutsideTheAppOriginAreRefusedEverything) {
  for (const char* page :
       {"https://api.kestrin.test/", "https://book.kestrin.test/app/", "https://kestrin.test/docs/",
        "http://app.kestrin.test/app/", "https://app.kestrin.test:8443/app/",
        "https://app.kestrin.test.evil/", "https://kestrin.test/app/"}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(load_html_and_wait(view_.get(), "<p>elsewhere</p>", page));
    EXPECT_EQ(invoke("'desktop_ready', {userAgent: 'x'}"), "error: Not allowed.");
    EXPECT_EQ(invoke("'retry_connection'"), "error: Not allowed.");
    // An unregistered name gets the same answer as a real one, so the origin is judged before the
    // name and such a page cannot find out which commands exist.
    EXPECT_EQ(invoke("'no_such_command'"), "error: Not allowed.");
  }
  EXPECT_TRUE(user_agents().empty());
  EXPECT_EQ(retries_.load(), 0);
}

// While a load is under way the view's address already names the next page, but the document
// still shown is the one that speaks: a sibling-host page does not gain the app page's commands
// from an app page it is being replaced by, and an app page keeps its own until it is replaced.
TEST_F(CommandChannelTest, CommandsAreJudgedByTheSendingDocumentNotTheLoadUnderWay) {
  // Navigations are held at their policy decision, so the next page never arrives.
  std::vector<GObjectPtr<WebKitPolicyDecision>> held;
  // The unary plus turns the captureless lambda into a function pointer for G_CALLBACK; `held`
  // therefore travels as the signal's user data.
  const auto hold = +[](WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) -> gboolean {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    static_cast<std::vector<GObjectPtr<WebKitPolicyDecision>>*>(data)->push_back(
        GObjectPtr<WebKitPolicyDecision>::retain(decision));
    return TRUE;
  };
  struct Case {
    const char* shown;
    const char* loading;
    const char* answer;
  };
  const Case cases[] = {
      {"https://sites.kestrin.test/", "https://app.kestrin.test/app/slow", "error: Not allowed."},
      {"https://book.kestrin.test/x", "https://app.kestrin.test/", "error: Not allowed."},
      {"https://app.kestrin.test/app/", "https://sites.kestrin.test/", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ASSERT_TRUE(load_html_and_wait(view_.get(), "<p>shown</p>", c.shown));
    // Connected after the shown page has loaded, since that load would be held too, and limited to
    // one round for the same reason.
    const ScopedSignal holding(view_.get(), "decide-policy", G_CALLBACK(hold), &held);
    webkit_web_view_load_uri(view_.get(), c.loading);
    ASSERT_TRUE(run_until([&] { return !held.empty(); }));
    // Proves the premise of the case: the view already reports the next address, so a check based
    // on it would give the opposite answer.
    ASSERT_STREQ(webkit_web_view_get_uri(view_.get()), c.loading);
    EXPECT_EQ(invoke("'desktop_ready', {userAgent: 'while loading'}"), c.answer);
    // Ignoring ends the held navigation. The list must be emptied as well, or the next round's
    // wait would end before its own navigation is held.
    for (auto& decision : held) webkit_policy_decision_ignore(decision.get());
    held.clear();
  }
  EXPECT_THAT(user_agents(), ElementsAre("while loading"));
}

TEST_F(CommandChannelTest, PageCannotReplaceTheFunctionOrReachTheHandlerItself) {
  ASSERT_TRUE(load_html_and_wait(view_.get(), "<p>app</p>", "https://app.kestrin.test/app/"));
  // An attempt may throw or fail silently depending on strict mode, so errors are swallowed and
  // only the outcome is compared. The last element shows that the raw message handler is not
  // visible to page scripts.
  EXPECT_EQ(run_js(view_.get(),
                   "try { window.__kestrinInvoke = () => 'replaced'; } catch (e) {}"
                   "try { delete window.__kestrinInvoke; } catch (e) {}"
                   "return [typeof window.__kestrinInvoke, window.__kestrinInvoke === undefined,"
                   "        typeof (window.webkit && window.webkit.messageHandlers &&"
                   "                window.webkit.messageHandlers.kestrin)];"),
            "[\"function\",false,\"undefined\"]");
  EXPECT_EQ(invoke("'desktop_ready', {userAgent: 'still works'}"), "null");
}

// Frames of another origin inside an app page try every way to the channel; none gets through.
TEST_F(CommandChannelTest, CrossOriginFramesCannotSendCommands) {
  ASSERT_TRUE(load_html_and_wait(view_.get(), "<p>app</p>", "https://app.kestrin.test/app/"));
  // Runs inside each frame. It records what the frame can see, then tries the parent's function,
  // an event on the top document, an event on its own document and its own function, and posts the
  // report last, after every attempt.
  const std::string frame_script = R"JS(<script>
    const report = {};
    const request = JSON.stringify({id: 1, command: 'desktop_ready', args: {userAgent: 'frame'}});
    report.own = typeof window.__kestrinInvoke;
    report.handler = typeof (window.webkit && window.webkit.messageHandlers &&
                             window.webkit.messageHandlers.kestrin);
    try {
      parent.__kestrinInvoke('desktop_ready', {userAgent: 'frame'});
      report.parent = 'called';
    } catch (e) {
      report.parent = 'blocked';
    }
    try {
      top.document.dispatchEvent(new CustomEvent('kestrin-channel-request', {detail: request}));
      report.parentDocument = 'sent';
    } catch (e) {
      report.parentDocument = 'blocked';
    }
    document.dispatchEvent(new CustomEvent('kestrin-channel-request', {detail: request}));
    if (window.__kestrinInvoke) window.__kestrinInvoke('desktop_ready', {userAgent: 'frame'});
    parent.postMessage(JSON.stringify(report), '*');
  </script>)JS";
  // Both frames have an opaque origin: one is sandboxed without allow-same-origin, the other is a
  // data: address. String.raw passes the script unchanged as long as it holds no backtick or ${.
  // The promise resolves on the second report, so both frames must finish first.
  const std::string frames =
      run_js(view_.get(),
             "const source = " + std::string("String.raw`") + frame_script +
                 "`;"
                 "const reports = [];"
                 "const all = new Promise((resolve) => window.addEventListener('message', (e) => {"
                 "  reports.push(e.data); if (reports.length === 2) resolve();"
                 "}));"
                 "const sandboxed = document.createElement('iframe');"
                 "sandboxed.sandbox = 'allow-scripts';"
                 "sandboxed.srcdoc = source;"
                 "document.body.appendChild(sandboxed);"
                 "const data = document.createElement('iframe');"
                 "data.src = 'data:text/html,' + encodeURIComponent(source);"
                 "document.body.appendChild(data);"
                 "await all;"
                 "return reports;");
  const std::string blocked =
      R"({\"own\":\"undefined\",\"handler\":\"undefined\",\"parent\":\"blocked\",)"
      R"(\"parentDocument\":\"blocked\"})";
  EXPECT_EQ(frames, "[\"" + blocked + "\",\"" + blocked + "\"]");
  // The top document's own command, sent after the frames, is the only one that arrives.
  EXPECT_EQ(invoke("'desktop_ready', {userAgent: 'top'}"), "null");
  EXPECT_THAT(user_agents(), ElementsAre("top"));
}

}  // namespace
}  // namespace kestrin::platform
