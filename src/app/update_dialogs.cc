/*
 * Builds GTK message dialogs that do not block, and tracks them in open_ so that they can be
 * closed together. message() and offer() both go through show(), which connects the handlers and
 * returns the dialog for its buttons to be added. A response destroys the dialog first and then
 * calls the stored answer, while close() destroys dialogs without calling it.
 */
#include "app/update_dialogs.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/main_thread.h"

namespace kestrin::app {
namespace {

// What a dialog carries until it is answered or destroyed.
struct Pending {
  std::function<void(int)> answered;
  std::vector<GtkWidget*>* open;
};

}  // namespace

GtkUpdateDialogs::GtkUpdateDialogs(std::function<GtkWindow*()> parent)
    : parent_(std::move(parent)) {}

GtkUpdateDialogs::~GtkUpdateDialogs() { close(); }

bool GtkUpdateDialogs::window_present() { return parent_() != nullptr; }

void GtkUpdateDialogs::close() {
  platform::assert_main_thread();
  // Destroying one takes it off the list.
  while (!open_.empty()) gtk_widget_destroy(open_.back());
}

GtkWidget* GtkUpdateDialogs::show(GtkMessageType type, const char* title, std::string_view text,
                                  std::function<void(int response)> answered) {
  platform::assert_main_thread();
  GtkWindow* parent = parent_();
  if (!parent) return nullptr;
  const std::string message(text);
  // The text is passed as an argument to "%s", so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  // Both handlers share this allocation, and the destroy connection owns it: it is freed with that
  // connection's closure. It points at open_, so no dialog may outlive this object, which is why
  // the destructor calls close().
  auto* pending = new Pending{std::move(answered), &open_};
  open_.push_back(dialog);
  g_signal_connect_data(dialog, "response",
                        G_CALLBACK(+[](GtkDialog* widget, gint response, gpointer data) {
                          auto* p = static_cast<Pending*>(data);
                          // Taken out before the destroy, which can free `p`; from then on only
                          // this local is used.
                          std::function<void(int)> respond = std::exchange(p->answered, nullptr);
                          gtk_widget_destroy(GTK_WIDGET(widget));  // runs the destroy handler below
                          if (respond) respond(response);
                        }),
                        pending, nullptr, G_CONNECT_DEFAULT);
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        std::erase(*p->open, widget);
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
  return dialog;
}

void GtkUpdateDialogs::message(std::string_view text) {
  GtkWidget* dialog = show(GTK_MESSAGE_INFO, "Kestrin", text, nullptr);
  if (dialog) gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
}

void GtkUpdateDialogs::offer(std::function<void(bool accepted)> answer) {
  // Closing the dialog with Escape also gives a response, GTK_RESPONSE_DELETE_EVENT. It counts as
  // a refusal just like "Later", since only GTK_RESPONSE_ACCEPT yields true.
  GtkWidget* dialog =
      show(GTK_MESSAGE_QUESTION, "Kestrin update",
           "A new version of Kestrin is available. Install and restart?",
           [answer = std::move(answer)](int response) { answer(response == GTK_RESPONSE_ACCEPT); });
  if (!dialog) {
    return;
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Later", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Install and restart", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

}  // namespace kestrin::app
