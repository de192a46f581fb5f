// Support for tests that need a display and a web view (used by tests only).
//
// When DISPLAY is unset, the first test that asks for a display starts a private Xvfb (killed
// when the test program ends); tests skip when no display can be had. The fixture runs the
// GLib main loop until a condition holds, as a GUI program would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/gobject_ptr.h"

namespace kestrin::platform::testing {

// A private X server for the whole test program.
class PrivateXServer {
 public:
  PrivateXServer() = default;
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  ~PrivateXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts Xvfb and returns its display name (":N"), or nothing when it cannot be started.
  std::optional<std::string> start() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      // Xvfb ends with the test program, however that ends, and keeps out of its output.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      ::dup2(quiet, 0);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      // The write end stays open across exec; Xvfb writes the display number to it.
      ::dup2(ready[1], 3);
      const char* const argv[] = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                  "1600x1200x24", "-nolisten",  "tcp", nullptr};
      ::execvp(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    pid_ = pid;
    ::close(ready[1]);
    std::string number;
    char c = 0;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (number.empty()) return std::nullopt;
    return ":" + number;
  }

 private:
  pid_t pid_ = -1;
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
  static constexpr std::chrono::seconds kPatience{30};

  void SetUp() override {
    if (!ensure_display()) GTEST_SKIP() << "no display available";
  }

  // Runs the main loop until `done` holds; false when kPatience passes first.
  static bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
    return true;
  }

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
