// Help ▸ Desktop Integration…: a window over the main window with the desktop integration
// report (policy/integration_report.h), one line per topic with its verdict, and Copy Report,
// which puts the same report as plain text on the clipboard for a support request. Nothing is
// sent anywhere.
//
// The facts are gathered each time the window opens: at once what needs no waiting, then the
// notification server's answers (D-Bus calls on the main loop, each bounded, cancelled when the
// window closes) and the connection check (on a worker), which fill in their lines as they come.
//
// Main thread only.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/integration_facts.h"
#include "platform/gobject_ptr.h"
#include "policy/integration_report.h"
#include "runtime/thread_pool.h"

namespace kestrin::app {

struct IntegrationWindowDeps {
  runtime::ThreadPool* pool = nullptr;
  // What the program knows of itself, read each time the window opens.
  std::function<IntegrationSources()> sources;
  // The main window, which the report's window belongs to; null when there is none.
  std::function<GtkWindow*()> parent;
  // The session bus (the application's connection); null when there is none.
  std::function<GDBusConnection*()> bus;
  // The connection check, run on a worker.
  ConnectionCheck connection;
};

class IntegrationWindow : public std::enable_shared_from_this<IntegrationWindow> {
 public:
  // How long the notification server may take to answer each call.
  static constexpr int kServerTimeoutMs = 3000;

  explicit IntegrationWindow(IntegrationWindowDeps deps);
  ~IntegrationWindow();
  IntegrationWindow(const IntegrationWindow&) = delete;
  IntegrationWindow& operator=(const IntegrationWindow&) = delete;

  // Opens the window (or brings it forward) and gathers the facts again.
  void show();
  // Closes the window and cancels what is still being asked. Idempotent.
  void shutdown();

  // The report as Copy Report puts it on the clipboard.
  std::string text() const { return policy::integration_report_text(facts_); }
  // For tests.
  const policy::IntegrationFacts& facts() const { return facts_; }
  GtkWindow* window_for_testing() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

 private:
  void build();
  void gather();
  void ask_notification_server();
  void check_connection();
  void render();
  void copy_report();

  static void on_information(GObject* source, GAsyncResult* result, gpointer call);
  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer call);

  IntegrationWindowDeps deps_;
  policy::IntegrationFacts facts_;
  // Each opening gathers anew; answers to an earlier one are dropped.
  std::uint64_t generation_ = 0;
  platform::GObjectPtr<GCancellable> cancellable_;
  GtkWidget* window_ = nullptr;  // weak: cleared by GObject when the window is destroyed
  GtkWidget* title_ = nullptr;   // owned by the window
  GtkWidget* list_ = nullptr;    // owned by the window
  GtkWidget* copy_ = nullptr;    // owned by the window
  guint copied_timeout_ = 0;
  bool styled_ = false;  // the window's style sheet is on the screen
};

}  // namespace kestrin::app
