#include "app/find_bar.h"

#include <gdk/gdkkeysyms.h>

#include <limits>
#include <utility>

#include "platform/main_thread.h"

namespace kestrin::app {
namespace {

using platform::GObjectPtr;
using platform::ScopedSignal;

constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The find controller's count when there are more matches than it was asked to count.
constexpr guint kMoreThanCounted = std::numeric_limits<guint>::max();

// What screen readers (and the accessibility tree) call the widget.
void set_accessible_name(GtkWidget* widget, const char* name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

GtkWidget* icon_button(const char* icon, const char* name, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_focus_on_click(button, FALSE);
  set_accessible_name(button, name);
  return button;
}

bool is_enter(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

}  // namespace

std::string find_status_text(const FindStatus& status) {
  if (!status.searching) return {};
  if (status.over_limit) return "More than " + std::to_string(FindBar::kMaxMatches) + " matches";
  if (!status.total) return {};
  const std::uint32_t total = *status.total;
  if (total == 0) return "No matches";
  if (status.position) return std::to_string(*status.position) + " of " + std::to_string(total);
  return total == 1 ? std::string("1 match") : std::to_string(total) + " matches";
}

FindBar::FindBar(WebKitWebView* view)
    : view_(view), controller_(webkit_web_view_get_find_controller(view)) {
  platform::assert_main_thread();
  bar_ = GObjectPtr<GtkSearchBar>::retain(GTK_SEARCH_BAR(gtk_search_bar_new()));
  gtk_search_bar_set_show_close_button(bar_.get(), TRUE);

  GtkWidget* entry = gtk_search_entry_new();
  entry_ = GTK_ENTRY(entry);
  gtk_entry_set_placeholder_text(entry_, "Find in page");
  gtk_entry_set_width_chars(entry_, 30);
  set_accessible_name(entry, "Find in page");
  GtkWidget* previous =
      icon_button("go-up-symbolic", "Find Previous", "Find Previous (Shift+Ctrl+G)");
  GtkWidget* next = icon_button("go-down-symbolic", "Find Next", "Find Next (Ctrl+G)");
  // The field and its two buttons as one linked group, as GNOME's applications show them.
  GtkWidget* linked = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(linked), GTK_STYLE_CLASS_LINKED);
  gtk_container_add(GTK_CONTAINER(linked), entry);
  gtk_container_add(GTK_CONTAINER(linked), previous);
  gtk_container_add(GTK_CONTAINER(linked), next);
  GtkWidget* label = gtk_label_new("");
  label_ = GTK_LABEL(label);
  gtk_style_context_add_class(gtk_widget_get_style_context(label), GTK_STYLE_CLASS_DIM_LABEL);
  gtk_label_set_width_chars(label_, 12);
  gtk_label_set_xalign(label_, 0.0F);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_add(GTK_CONTAINER(row), linked);
  gtk_container_add(GTK_CONTAINER(row), label);
  gtk_container_add(GTK_CONTAINER(bar_.get()), row);
  gtk_search_bar_connect_entry(bar_.get(), entry_);
  gtk_widget_show_all(row);

  signals_.emplace_back(entry, "search-changed", G_CALLBACK(&FindBar::on_search_changed), this);
  signals_.emplace_back(entry, "activate", G_CALLBACK(&FindBar::on_activate), this);
  signals_.emplace_back(entry, "next-match", G_CALLBACK(&FindBar::on_next_match), this);
  signals_.emplace_back(entry, "previous-match", G_CALLBACK(&FindBar::on_previous_match), this);
  signals_.emplace_back(entry, "stop-search", G_CALLBACK(&FindBar::on_stop_search), this);
  signals_.emplace_back(entry, "key-press-event", G_CALLBACK(&FindBar::on_entry_key), this);
  signals_.emplace_back(previous, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                          static_cast<FindBar*>(self)->previous();
                        }),
                        this);
  signals_.emplace_back(
      next, "clicked",
      G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<FindBar*>(self)->next(); }), this);
  signals_.emplace_back(bar_.get(), "key-press-event", G_CALLBACK(&FindBar::on_bar_key), this);
  signals_.emplace_back(bar_.get(), "notify::search-mode-enabled",
                        G_CALLBACK(&FindBar::on_mode_changed), this);
  signals_.emplace_back(controller_, "found-text", G_CALLBACK(&FindBar::on_found), this);
  signals_.emplace_back(controller_, "failed-to-find-text", G_CALLBACK(&FindBar::on_not_found),
                        this);
  signals_.emplace_back(controller_, "counted-matches", G_CALLBACK(&FindBar::on_counted), this);
  signals_.emplace_back(view_, "load-changed", G_CALLBACK(&FindBar::on_load_changed), this);
  signals_.emplace_back(view_, "web-process-terminated",
                        G_CALLBACK(&FindBar::on_web_process_terminated), this);
  signals_.emplace_back(view_, "button-press-event", G_CALLBACK(&FindBar::on_page_input), this);
}

FindBar::~FindBar() {
  // Nothing of the bar calls back from here on, whoever still holds its widget.
  signals_.clear();
}

bool FindBar::is_open() const { return gtk_search_bar_get_search_mode(bar_.get()) != FALSE; }

void FindBar::open() {
  platform::assert_main_thread();
  const bool was_open = is_open();
  gtk_search_bar_set_search_mode(bar_.get(), TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(entry_));
  if (!was_open) {
    // The bar empties its field as it hides: the last search comes back, to be found again.
    if (const std::string shown = gtk_entry_get_text(entry_); shown.empty()) {
      gtk_entry_set_text(entry_, text_.c_str());
    } else {
      text_ = shown;
    }
    search_from_top();
  }
  // Its whole text selected: typing replaces the last search. (The page's selection of the match
  // takes the field's away, as both are the display's primary selection: it is selected again
  // once the match is there.)
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  select_text_when_found_ = !text_.empty();
}

void FindBar::next() { step(Step::kNext); }
void FindBar::previous() { step(Step::kPrevious); }

void FindBar::close() {
  platform::assert_main_thread();
  if (!is_open()) return;
  // The bar's mode change finishes the search (on_mode_changed), whoever closes it: this, Escape
  // or the bar's own close button.
  gtk_search_bar_set_search_mode(bar_.get(), FALSE);
}

void FindBar::search_from_top() {
  ++generation_;
  status_ = FindStatus{};
  status_.searching = !text_.empty();
  if (text_.empty()) {
    webkit_find_controller_search_finish(controller_);
    show_status();
    return;
  }
  // The find controller starts from the page's selection, and from the top of the page when
  // there is none: so the first match found is the first of all.
  webkit_web_view_execute_editing_command(view_, "Unselect");
  counts_pending_.push_back(generation_);
  webkit_find_controller_count_matches(controller_, text_.c_str(), kFindOptions, kMaxMatches);
  found_pending_.push_back({Step::kFirst, generation_});
  webkit_find_controller_search(controller_, text_.c_str(), kFindOptions, kMaxMatches);
  show_status();
}

void FindBar::step(Step step) {
  platform::assert_main_thread();
  if (!is_open()) {
    open();
    return;
  }
  // Enter may come before the field's own (slightly delayed) change signal: a text not searched
  // for yet is searched from the top.
  const std::string text = gtk_entry_get_text(entry_);
  if (text != text_ || text.empty()) {
    text_ = text;
    search_from_top();
    return;
  }
  // Counted again with each step: the page may have changed meanwhile.
  counts_pending_.push_back(generation_);
  webkit_find_controller_count_matches(controller_, text_.c_str(), kFindOptions, kMaxMatches);
  found_pending_.push_back({step, generation_});
  if (step == Step::kPrevious) {
    webkit_find_controller_search_previous(controller_);
  } else {
    webkit_find_controller_search_next(controller_);
  }
}

void FindBar::finish() {
  ++generation_;  // answers still on their way are stale
  status_ = FindStatus{};
  webkit_find_controller_search_finish(controller_);
  show_status();
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::show_status() {
  gtk_label_set_text(label_, find_status_text(status_).c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(entry_));
  if (status_.searching && status_.total == 0U) {
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  } else {
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
  }
}

// ---- Signals ----

void FindBar::on_search_changed(GtkSearchEntry* entry, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  if (text == self->text_ || !self->is_open()) return;
  self->select_text_when_found_ = false;
  self->text_ = text;
  self->search_from_top();
}

void FindBar::on_activate(GtkEntry*, gpointer self) { static_cast<FindBar*>(self)->next(); }

void FindBar::on_next_match(GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->next(); }

void FindBar::on_previous_match(GtkSearchEntry*, gpointer self) {
  static_cast<FindBar*>(self)->previous();
}

void FindBar::on_stop_search(GtkSearchEntry*, gpointer self) {
  static_cast<FindBar*>(self)->close();
}

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  // Shift+Enter: the previous match (GTK's field would take it as Enter).
  if (is_enter(event->keyval) && (event->state & GDK_SHIFT_MASK) != 0) {
    static_cast<FindBar*>(data)->previous();
    return TRUE;
  }
  return FALSE;
}

gboolean FindBar::on_bar_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  // Escape anywhere in the bar (the field answers it itself; its buttons do not).
  if (event->keyval == GDK_KEY_Escape) {
    static_cast<FindBar*>(data)->close();
    return TRUE;
  }
  return FALSE;
}

void FindBar::on_mode_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (!self->is_open()) self->finish();
}

void FindBar::on_found(WebKitFindController*, guint, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (self->found_pending_.empty()) return;
  const Pending answered = self->found_pending_.front();
  self->found_pending_.pop_front();
  if (answered.generation != self->generation_) return;
  FindStatus& status = self->status_;
  // 0: not known (not counted yet, or too many to count).
  const std::uint32_t total = status.over_limit ? 0 : status.total.value_or(0);
  switch (answered.step) {
    case Step::kFirst:
      status.position = 1;
      if (std::exchange(self->select_text_when_found_, false) &&
          gtk_widget_is_focus(GTK_WIDGET(self->entry_)) &&
          self->text_ == gtk_entry_get_text(self->entry_)) {
        gtk_editable_select_region(GTK_EDITABLE(self->entry_), 0, -1);
      }
      break;
    case Step::kNext:
      if (status.position && total > 0) {
        status.position = *status.position % total + 1;
      } else {
        status.position.reset();
      }
      break;
    case Step::kPrevious:
      if (status.position && total > 0) {
        status.position = *status.position <= 1 ? total : *status.position - 1;
      } else {
        status.position.reset();
      }
      break;
  }
  self->show_status();
}

void FindBar::on_not_found(WebKitFindController*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (self->found_pending_.empty()) return;
  const Pending answered = self->found_pending_.front();
  self->found_pending_.pop_front();
  if (answered.generation != self->generation_) return;
  self->status_.total = 0;
  self->status_.over_limit = false;
  self->status_.position.reset();
  self->show_status();
}

void FindBar::on_counted(WebKitFindController*, guint count, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (self->counts_pending_.empty()) return;
  const std::uint64_t generation = self->counts_pending_.front();
  self->counts_pending_.pop_front();
  if (generation != self->generation_) return;
  FindStatus& status = self->status_;
  if (count == kMoreThanCounted || count > kMaxMatches) {
    status.over_limit = true;
    status.total.reset();
    status.position.reset();
  } else {
    status.over_limit = false;
    status.total = count;
    if (status.position && *status.position > count) status.position.reset();
  }
  self->show_status();
}

void FindBar::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<FindBar*>(data);
  // A new document: the matches were the last one's, and so are the answers still due.
  self->found_pending_.clear();
  self->counts_pending_.clear();
  self->close();
}

void FindBar::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  // The answers still due will never come.
  self->found_pending_.clear();
  self->counts_pending_.clear();
  self->close();
}

gboolean FindBar::on_page_input(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  // A click in the page may move its selection, where the next search starts: the count goes
  // on, the position is no longer known.
  if (self->is_open() && self->status_.position) {
    self->status_.position.reset();
    self->show_status();
  }
  return FALSE;
}

}  // namespace kestrin::app
