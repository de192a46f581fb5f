// The update check's dialogs as GTK message dialogs over the main window: shown without waiting
// (no loop of their own), answered through their response, gone when answered. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "app/update_controller.h"

namespace kestrin::app {

class GtkUpdateDialogs final : public UpdateDialogs {
 public:
  // `parent` gives the main window, or null when there is none.
  explicit GtkUpdateDialogs(std::function<GtkWindow*()> parent);
  ~GtkUpdateDialogs() override;
  GtkUpdateDialogs(const GtkUpdateDialogs&) = delete;
  GtkUpdateDialogs& operator=(const GtkUpdateDialogs&) = delete;

  bool window_present() override;
  void message(std::string_view text) override;
  void offer(std::function<void(bool accepted)> answer) override;

  // Closes the open dialogs without an answer. Idempotent.
  void close();

 private:
  GtkWidget* show(GtkMessageType type, const char* title, std::string_view text,
                  std::function<void(int response)> answered);

  std::function<GtkWindow*()> parent_;
  std::vector<GtkWidget*> open_;  // each removed when its dialog is destroyed
};

}  // namespace kestrin::app
