// The main web view's hooks and the window-event hook.
#include <cstdio>
#include <string>

#include "app/diagnostics.h"
#include "app/shell.h"
#include "platform/main_thread.h"
#include "platform/opener.h"
#include "policy/shell_rules.h"

namespace kestrin::app {
namespace {

void smoke_line(std::string_view what, std::string_view uri) {
  std::string text(what);
  text += ' ';
  text += uri;
  write_smoke_line(text);
}

std::string_view request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? std::string_view(uri) : std::string_view();
}

// data: and blob: addresses, whose navigations may turn into downloads.
bool decided_at_response(const std::optional<url::Url>& target) {
  return target && policy::may_become_download(*target);
}

}  // namespace

void Shell::connect_hooks() {
  WebKitWebView* view = view_.get();
  // Navigation and new-window requests both arrive as policy decisions; window.open() without a
  // policy decision arrives as "create".
  signals_.emplace_back(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  signals_.emplace_back(view, "create", G_CALLBACK(&Shell::on_create), this);
  signals_.emplace_back(view, "permission-request", G_CALLBACK(&Shell::on_permission_request),
                        this);
  signals_.emplace_back(view, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
  signals_.emplace_back(view, "web-process-terminated",
                        G_CALLBACK(&Shell::on_web_process_terminated), this);
  signals_.emplace_back(view, "notify::title", G_CALLBACK(&Shell::on_title_changed), this);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string_view uri = request_uri(action);
      const std::optional<url::Url> target = url::Url::parse(uri);
      // A data: or blob: link with a download attribute arrives here before it is a download,
      // looking like any other link, and becomes one only when let through. So these addresses
      // are decided when their response arrives: a download never gets that far, and the load
      // of anything else is cancelled there.
      if (decided_at_response(target) || self->navigation_hook(uri, target)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      self->new_window_hook(request_uri(action));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      WebKitURIResponse* response =
          webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
      const std::optional<url::Url> target = uri ? url::Url::parse(uri) : std::nullopt;
      if (decided_at_response(target)) {
        // Cancelled, with its self-check line.
        static_cast<void>(self->navigation_hook(uri, target));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // WebKit's own answer: show what it can show, download attachments and the rest.
      return FALSE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* Shell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  static_cast<Shell*>(data)->new_window_hook(request_uri(action));
  return nullptr;  // never a second window
}

bool Shell::navigation_hook(std::string_view uri, const std::optional<url::Url>& target) {
  // An address that does not parse is not loaded either.
  if (target && policy::navigation_decision(*target, config_.hosts) == policy::Navigation::kAllow) {
    return true;
  }
  if (target && state_->smoke_test) smoke_line("blocked-external-navigation", uri);
  return false;
}

void Shell::new_window_hook(std::string_view uri) {
  if (state_->smoke_test) smoke_line("new-window-request", uri);
  std::optional<url::Url> target = url::Url::parse(uri);
  if (!target) return;
  switch (policy::new_window_decision(*target, config_.hosts)) {
    case policy::NewWindow::kRefuse:
      return;
    case policy::NewWindow::kLoadInWindow:
      focus(std::move(target));
      return;
    case policy::NewWindow::kOpenExternal:
      // A failing opener is ignored: the user sees nothing happen.
      static_cast<void>(platform::open_uri(std::string(uri)));
      return;
  }
}

gboolean Shell::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Every device permission is refused, without asking the user.
  webkit_permission_request_deny(request);
  return TRUE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->state_->load_started.with([](std::optional<state::RuntimeState::Instant>& started) {
      started = std::chrono::steady_clock::now();
    });
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->state_->load_started.with(
      [](std::optional<state::RuntimeState::Instant>& started) { started.reset(); });
  // The sign-in card recorded for the page, shown again in the new one (after the lock is gone).
  const std::optional<state::SignInCard> card = self->state_->sign_in_card.with(
      [](const std::optional<state::SignInCard>& recorded) { return recorded; });
  if (card) self->show_sign_in_card(*card);
}

void Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                      gpointer) {
  // The page's process ended (crashed, ran out of memory, or was ended): load the page again.
  webkit_web_view_reload(view);
}

gboolean Shell::on_delete_event(GtkWidget* window, GdkEvent*, gpointer) {
  // Closing only hides the window; the shell runs on and focus() brings it back.
  gtk_widget_hide(window);
  return TRUE;
}

}  // namespace kestrin::app
