#include "app/window_state.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <utility>
#include <vector>

#include "base/files.h"
#include "platform/data_dir.h"
#include "platform/main_thread.h"
#include "policy/window_placement.h"

namespace kestrin::app {
namespace {

constexpr guint kSaveDelayMs = 500;

// Window positions mean something, and can be set, only on X11.
bool positions_supported(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
  static_cast<void>(window);
  return false;
#endif
}

// The work areas of the monitors the window could be shown on now.
std::vector<policy::Area> work_areas(GtkWindow* window) {
  std::vector<policy::Area> areas;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const int count = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      areas.push_back({area.x, area.y, area.width, area.height});
    }
  }
  return areas;
}

}  // namespace

WindowStateStore::WindowStateStore(std::string path) : path_(std::move(path)) {
  if (auto text = files::read_small_file(path_, 4096)) {
    if (auto state = policy::read_window_state(*text)) {
      current_ = *state;
      saved_text_ = *text;
    }
  }
}

WindowStateStore::~WindowStateStore() {
  // A change not saved yet is saved now: the window's last size survives a quick quit.
  if (save_source_ != 0) {
    g_source_remove(save_source_);
    on_save_due(this);
  }
}

void WindowStateStore::restore(GtkWindow* window) {
  platform::assert_main_thread();
  // A file from another set of monitors may put the window out of sight, or make it larger than
  // any screen: it is restored only as far as the monitors of now allow.
  const policy::WindowState fitted = policy::fit_to_monitors(current_, work_areas(window));
  gtk_window_set_default_size(window, fitted.width, fitted.height);
  if (fitted.x && fitted.y && positions_supported(window)) {
    gtk_window_move(window, *fitted.x, *fitted.y);
  }
  if (fitted.maximized) gtk_window_maximize(window);
}

void WindowStateStore::watch(GtkWindow* window) {
  platform::assert_main_thread();
  configure_signal_ = platform::ScopedSignal(window, "configure-event",
                                             G_CALLBACK(&WindowStateStore::on_configure), this);
  state_signal_ = platform::ScopedSignal(window, "window-state-event",
                                         G_CALLBACK(&WindowStateStore::on_window_state), this);
}

gboolean WindowStateStore::on_configure(GtkWidget* widget, GdkEvent*, gpointer self) {
  static_cast<WindowStateStore*>(self)->capture(GTK_WINDOW(widget));
  return FALSE;
}

gboolean WindowStateStore::on_window_state(GtkWidget* widget, GdkEventWindowState* event,
                                           gpointer data) {
  auto* self = static_cast<WindowStateStore*>(data);
  self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  self->capture(GTK_WINDOW(widget));
  return FALSE;
}

void WindowStateStore::capture(GtkWindow* window) {
  // The display server's new state reaches the GdkWindow before the size that comes with it,
  // while GTK's own flags follow a moment later (Wayland sends the size first): either one
  // saying maximized or full screen is enough not to take the size for the window's own.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState{};
  policy::WindowState next = current_;
  next.maximized = gtk_window_is_maximized(window) || (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fullscreen = fullscreen_ || (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // A maximized or full-screen window keeps the size and place it had before, to come back to
  // them (the screen's size is not the window's).
  if (!next.maximized && !fullscreen) {
    gtk_window_get_size(window, &next.width, &next.height);
    if (positions_supported(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      int x = 0;
      int y = 0;
      gtk_window_get_position(window, &x, &y);
      next.x = x;
      next.y = y;
    }
  }
  if (next == current_) return;
  current_ = next;
  schedule_save();
}

void WindowStateStore::schedule_save() {
  if (save_source_ != 0) return;
  save_source_ = g_timeout_add(kSaveDelayMs, &WindowStateStore::on_save_due, this);
}

gboolean WindowStateStore::on_save_due(gpointer data) {
  auto* self = static_cast<WindowStateStore*>(data);
  self->save_source_ = 0;
  std::string text = policy::write_window_state(self->current_);
  if (text != self->saved_text_ && files::write_file_replacing(self->path_, text)) {
    self->saved_text_ = std::move(text);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace kestrin::app
