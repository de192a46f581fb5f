// The pages' own dialogs: alert(), confirm(), prompt() and the question before leaving a page.
//
// Pages outside the app origin get none of them: alert returns at once, confirm answers false,
// prompt answers null, and a page being left is left, without anything shown. App pages get
// their dialogs as GTK dialogs over the main window, answered without holding up the shell:
// - a page that opens more than a few dialogs in a short time gets no more of them (its
//   further dialogs are refused as above, until another document replaces it);
// - the shell's own navigations (a deep link, a notification click, Settings…) close an open
//   dialog first, and until the new document commits, the document being left gets no dialog
//   at all (answered as above, a question before leaving answered "leave"), so that nothing
//   it shows holds the navigation up.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>

#include "platform/gobject_ptr.h"
#include "policy/hosts.h"

namespace kestrin::app {

// How many dialogs one document may show: at most kBurst within kPeriod; once a document asks
// for more, it gets none for the rest of its life.
class DialogBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kBurst = 3;
  static constexpr Clock::duration kPeriod = std::chrono::seconds(10);

  // True when a dialog may be shown now (and counts it).
  bool allow(Clock::time_point now);
  // A new document starts with the whole budget.
  void reset();

 private:
  std::deque<Clock::time_point> shown_;
  bool exhausted_ = false;
};

class PageDialogs {
 public:
  // Handles the script dialogs of `view`, showing app pages' dialogs over `parent`.
  PageDialogs(WebKitWebView* view, GtkWindow* parent, policy::Hosts hosts);
  ~PageDialogs();
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

  // Answers the open dialog, if any, as dismissed (confirm false, prompt null, leave the page)
  // and closes it.
  void close_open();
  // The shell itself is about to navigate the view: an open dialog is closed, and the document
  // being left gets no further dialog.
  void shell_navigation();
  // A top-level document committed (it starts with the whole dialog budget), or the load failed
  // before one did: the shell's navigation, if any, is over.
  void document_committed();
  void load_failed();

  // Disconnects from the view and closes the open dialog. Idempotent.
  void shutdown();

 private:
  struct Open;
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  bool handle(WebKitScriptDialog* dialog);
  void show(WebKitScriptDialog* dialog);
  static void on_response(GtkDialog* widget, gint response, gpointer self);

  WebKitWebView* view_;  // not owned: the main window owns it and outlives this object
  platform::GObjectPtr<GtkWindow> parent_;
  policy::Hosts hosts_;
  DialogBudget budget_;
  bool shell_navigating_ = false;
  std::unique_ptr<Open> open_;
  platform::ScopedSignal signal_;
};

}  // namespace kestrin::app
