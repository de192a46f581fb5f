// Support for tests that need a display and a web view (used by tests only).
//
// When DISPLAY is unset, the first test that asks for a display starts a private Xvfb (killed
// when the test program ends); tests skip when no display can be had. The fixture runs the
// GLib main loop until a condition holds, as a GUI program would.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/gobject_ptr.h"
#include "platform/testing/main_loop.h"
#include "platform/testing/processes.h"

namespace kestrin::platform::testing {

// A private X server for the whole test program, stopped when this goes.
class PrivateXServer {
 public:
  // Starts Xvfb and returns its display name (":N"), or nothing when it cannot be started.
  std::optional<std::string> start() {
    auto server = spawn_with_ready_fd(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"});
    if (!server) return std::nullopt;
    process_ = std::move(server->process);
    return ":" + server->ready_line;
  }

 private:
  ChildProcess process_;
};

// True when GTK is initialised on a display (starting a private one when needed).
inline bool ensure_display() {
  static const bool ready = [] {
    // No accessibility bus and no D-Bus autolaunch in unit tests.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
      static PrivateXServer server;
      const std::optional<std::string> display = server.start();
      if (!display) return false;
      ::setenv("DISPLAY", display->c_str(), 1);
    }
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ready;
}

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ensure_display()) GTEST_SKIP() << "no display available";
  }

  // Runs the main loop until `done` holds; false when kPatience passes first.
  static bool run_until(const std::function<bool()>& done) { return run_main_loop_until(done); }

  // Loads `uri` and waits until the load has finished (or failed).
  static bool load_and_wait(WebKitWebView* view, const std::string& uri) {
    return wait_for_load(view, [&] { webkit_web_view_load_uri(view, uri.c_str()); });
  }

  // Shows `html` as if it had been loaded from `base_uri`.
  static bool load_html_and_wait(WebKitWebView* view, const std::string& html,
                                 const std::string& base_uri) {
    return wait_for_load(view, [&] {
      webkit_web_view_load_alternate_html(view, html.c_str(), base_uri.c_str(), base_uri.c_str());
    });
  }

  // The outcome of running `body` as the body of an async function in the page's main world:
  // the JSON text of the value it returns, or "error: <text>" when it throws or rejects.
  static std::string run_js(WebKitWebView* view, const std::string& body) {
    struct Outcome {
      bool done = false;
      std::string text;
    } outcome;
    const std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                                "})()); } catch (e) { return 'error: ' + "
                                "(typeof e === 'string' ? e : String(e && e.message || e)); }";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GErrorPtr error;
          auto value =
              GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(source), result, error.out()));
          if (!value) {
            out->text = "script failed: " + std::string(error.message());
          } else if (jsc_value_is_string(value.get())) {
            GCharPtr text(jsc_value_to_string(value.get()));
            out->text = std::string(text.view());
          } else {
            out->text = "undefined";
          }
          out->done = true;
        },
        &outcome);
    if (!run_until([&] { return outcome.done; })) return "timed out";
    return outcome.text;
  }

 private:
  static bool wait_for_load(WebKitWebView* view, const std::function<void()>& start) {
    bool finished = false;
    ScopedSignal signal(view, "load-changed",
                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                        }),
                        &finished);
    start();
    return run_until([&] { return finished; });
  }
};

}  // namespace kestrin::platform::testing
