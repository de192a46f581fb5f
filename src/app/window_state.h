// The window-state store: the main window's size, position (where the display server lets the
// shell know and set it, which is X11; a Wayland client never learns its position, and none is
// made up) and maximized state, kept in a small file of the data folder. Full screen is not
// kept: while the window is full screen (or maximized), the size it had before is what is kept.
// Restored when the window is created, saved shortly after each change. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/gobject_ptr.h"
#include "policy/desktop_files.h"

namespace kestrin::app {

class WindowStateStore {
 public:
  // The file's name in the data folder.
  static constexpr const char* kFileName = "window-state";

  explicit WindowStateStore(std::string path);
  ~WindowStateStore();
  WindowStateStore(const WindowStateStore&) = delete;
  WindowStateStore& operator=(const WindowStateStore&) = delete;

  // Applies the saved state (or the defaults) to a window not yet shown.
  void restore(GtkWindow* window);
  // Follows the window's changes from now on and saves them, at most twice a second.
  void watch(GtkWindow* window);

 private:
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_save_due(gpointer self);
  void capture(GtkWindow* window);
  void schedule_save();

  std::string path_;
  policy::WindowState current_;
  std::string saved_text_;
  bool fullscreen_ = false;
  guint save_source_ = 0;
  platform::ScopedSignal configure_signal_;
  platform::ScopedSignal state_signal_;
};

}  // namespace kestrin::app
