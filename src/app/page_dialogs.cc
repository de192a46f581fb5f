#include "app/page_dialogs.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "platform/main_thread.h"
#include "policy/shell_rules.h"

namespace kestrin::app {
namespace {

struct DialogUnref {
  void operator()(WebKitScriptDialog* dialog) const noexcept { webkit_script_dialog_unref(dialog); }
};
using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, DialogUnref>;

// The page's answer when no one answers: alert closed, confirm false, prompt null, and a page
// being left is left.
void answer_dismissed(WebKitScriptDialog* dialog) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      webkit_script_dialog_prompt_set_text(dialog, nullptr);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
  }
}

}  // namespace

bool DialogBudget::allow(Clock::time_point now) {
  if (exhausted_) return false;
  while (!shown_.empty() && now - shown_.front() >= kPeriod) shown_.pop_front();
  if (shown_.size() >= kBurst) {
    exhausted_ = true;
    shown_.clear();
    return false;
  }
  shown_.push_back(now);
  return true;
}

void DialogBudget::reset() {
  shown_.clear();
  exhausted_ = false;
}

// The dialog on screen: the page's request, held until it is answered, and the GTK dialog.
struct PageDialogs::Open {
  ScriptDialogPtr request;
  GtkWidget* widget = nullptr;  // owned by GTK's list of toplevels until destroyed
  GtkWidget* entry = nullptr;   // prompt only; inside widget
};

PageDialogs::PageDialogs(WebKitWebView* view, GtkWindow* parent, policy::Hosts hosts)
    : view_(view),
      parent_(platform::GObjectPtr<GtkWindow>::retain(parent)),
      hosts_(std::move(hosts)),
      signal_(view, "script-dialog", G_CALLBACK(&PageDialogs::on_script_dialog), this) {
  platform::assert_main_thread();
}

PageDialogs::~PageDialogs() { shutdown(); }

void PageDialogs::shutdown() {
  platform::assert_main_thread();
  signal_.disconnect();
  close_open();
}

gboolean PageDialogs::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  return static_cast<PageDialogs*>(self)->handle(dialog) ? TRUE : FALSE;
}

bool PageDialogs::handle(WebKitScriptDialog* dialog) {
  platform::assert_main_thread();
  const char* address = webkit_web_view_get_uri(view_);
  const bool app_page =
      policy::page_capability(address ? address : "", hosts_) == policy::Capability::kApp;
  // The document being left for the shell's own navigation gets no dialog: the page's script
  // would hold the navigation up until the user answered.
  const bool leaving_for_the_shell = shell_navigating_;
  // A page asks for one dialog at a time (its script waits for the answer); one still open
  // here belongs to a document that is gone.
  close_open();
  if (!app_page || leaving_for_the_shell || !budget_.allow(DialogBudget::Clock::now())) {
    if (!leaving_for_the_shell) log::debug("window: a page dialog was refused");
    answer_dismissed(dialog);
    return true;  // answered: WebKit shows nothing
  }
  show(dialog);
  return true;
}

void PageDialogs::show(WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* widget = gtk_message_dialog_new(
      parent_.get(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ? "Leave this page?"
                                                         : (message ? message : ""));
  gtk_window_set_title(GTK_WINDOW(widget), "Kestrin");
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                             "Changes you made may not be saved.");
  }
  auto open = std::make_unique<Open>();
  open->request.reset(webkit_script_dialog_ref(dialog));
  open->widget = widget;
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(GTK_DIALOG(widget), "_OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      open->entry = gtk_entry_new();
      const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
      gtk_entry_set_text(GTK_ENTRY(open->entry), initial ? initial : "");
      gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
      GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
      gtk_container_add(GTK_CONTAINER(area), open->entry);
      gtk_widget_show(open->entry);
      [[fallthrough]];
    }
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      gtk_dialog_add_button(GTK_DIALOG(widget), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(widget), "_OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_button(GTK_DIALOG(widget), "_Stay", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(widget), "_Leave", GTK_RESPONSE_OK);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  g_signal_connect(widget, "response", G_CALLBACK(&PageDialogs::on_response), this);
  open_ = std::move(open);
  gtk_widget_show(widget);  // not run: the main loop goes on, and the answer comes as a signal
}

void PageDialogs::on_response(GtkDialog* widget, gint response, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  if (!self->open_ || GTK_WIDGET(widget) != self->open_->widget) return;
  std::unique_ptr<Open> open = std::move(self->open_);
  WebKitScriptDialog* request = open->request.get();
  if (response != GTK_RESPONSE_OK) {
    answer_dismissed(request);
  } else if (webkit_script_dialog_get_dialog_type(request) == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    webkit_script_dialog_prompt_set_text(request, gtk_entry_get_text(GTK_ENTRY(open->entry)));
  } else {
    webkit_script_dialog_confirm_set_confirmed(request, TRUE);
  }
  webkit_script_dialog_close(request);
  gtk_widget_destroy(open->widget);
}

void PageDialogs::close_open() {
  if (!open_) return;
  std::unique_ptr<Open> open = std::move(open_);
  answer_dismissed(open->request.get());
  webkit_script_dialog_close(open->request.get());
  // The response signal no longer finds it open, so destroying it answers nothing twice.
  gtk_widget_destroy(open->widget);
}

void PageDialogs::shell_navigation() {
  close_open();
  shell_navigating_ = true;
}

void PageDialogs::load_failed() { shell_navigating_ = false; }

void PageDialogs::document_committed() {
  shell_navigating_ = false;
  budget_.reset();
}

}  // namespace kestrin::app
