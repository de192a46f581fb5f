// Find in page: the find bar at the top of the main window (a search field, Previous and Next,
// and where the current match is among all of them, "3 of 12"), searching the page through the
// web view's find controller.
//
// The search ignores case, wraps around the page's end and marks every match; the current match
// is the page's selection. A new search text starts again from the top of the page, so the first
// match found is "1 of N"; Next and Previous count on from there. Escape (or the bar's close
// button) hides the bar, removes the marks and gives the keyboard focus back to the page. The bar
// follows the page: a new document in the view closes it, and so does a web process that ends.
//
// Keys typed into the field stay there: GTK gives them to the field, never to the page. (The
// editing commands of the Edit menu act on the field while it has the focus: app/menu.cc.)
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"

namespace kestrin::app {

// What the find bar knows about the matches of its text, as the status beside the field says it.
struct FindStatus {
  // No search text: nothing is said.
  bool searching = false;
  // The number of matches; nothing until the page has counted them.
  std::optional<std::uint32_t> total;
  // More matches than the bar counts (FindBar::kMaxMatches).
  bool over_limit = false;
  // Which match is the current one, from 1; nothing when that is not known (the user moved the
  // selection in the page since, or there are too many to count).
  std::optional<std::uint32_t> position;

  friend bool operator==(const FindStatus&, const FindStatus&) = default;
};

// The status text: "" (no search, or not counted yet), "No matches", "3 of 12", "12 matches",
// "1 match", "More than 1000 matches". Pure.
std::string find_status_text(const FindStatus& status);

class FindBar {
 public:
  // The bar counts this many matches at most.
  static constexpr std::uint32_t kMaxMatches = 1000;

  // Builds the bar (hidden) for `view`, which must outlive it.
  explicit FindBar(WebKitWebView* view);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // The bar's widget, to be placed above the web view.
  GtkWidget* widget() const { return GTK_WIDGET(bar_.get()); }

  // Edit ▸ Find…: shows the bar, puts the keyboard focus in its field with its text selected,
  // and searches again for that text (from the top).
  void open();
  // Edit ▸ Find Next / Find Previous (and Enter / Shift+Enter in the field): the next or the
  // previous match. With the bar hidden or no text to find, the same as open().
  void next();
  void previous();
  // Hides the bar, removes the marks and gives the keyboard focus back to the page. Nothing when
  // it is hidden.
  void close();

  bool is_open() const;
  // What the status beside the field shows now.
  const FindStatus& status() const { return status_; }
  std::string status_text() const { return find_status_text(status_); }
  // The field, for tests.
  GtkEntry* entry_for_testing() const { return entry_; }

 private:
  enum class Step : std::uint8_t { kFirst, kNext, kPrevious };
  // A request to the find controller whose answer has not come back yet.
  struct Pending {
    Step step;
    std::uint64_t generation;
  };

  void search_from_top();
  void step(Step step);
  void show_status();
  void finish();

  static void on_search_changed(GtkSearchEntry* entry, gpointer self);
  static void on_activate(GtkEntry* entry, gpointer self);
  static void on_next_match(GtkSearchEntry* entry, gpointer self);
  static void on_previous_match(GtkSearchEntry* entry, gpointer self);
  static void on_stop_search(GtkSearchEntry* entry, gpointer self);
  static gboolean on_entry_key(GtkWidget* entry, GdkEventKey* event, gpointer self);
  static gboolean on_bar_key(GtkWidget* bar, GdkEventKey* event, gpointer self);
  static void on_mode_changed(GObject* bar, GParamSpec* spec, gpointer self);
  static void on_found(WebKitFindController* controller, guint count, gpointer self);
  static void on_not_found(WebKitFindController* controller, gpointer self);
  static void on_counted(WebKitFindController* controller, guint count, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_page_input(GtkWidget* view, GdkEvent* event, gpointer self);

  WebKitWebView* view_;               // not owned
  WebKitFindController* controller_;  // the view's
  platform::GObjectPtr<GtkSearchBar> bar_;
  GtkEntry* entry_ = nullptr;  // owned by the bar
  GtkLabel* label_ = nullptr;  // owned by the bar
  std::vector<platform::ScopedSignal> signals_;

  std::string text_;              // the text of the current search; empty when there is none
  std::uint64_t generation_ = 0;  // a new search text makes the earlier answers stale
  std::deque<Pending> found_pending_;
  std::deque<std::uint64_t> counts_pending_;
  FindStatus status_;
  // Reopened with the last search: its text is selected again once the first match is found.
  bool select_text_when_found_ = false;
};

}  // namespace kestrin::app
