/*
 * Shows the desktop integration report in a GTK window and refreshes it as slower facts arrive.
 * Each gathering replaces facts_ with what can be known at once, starts two chained D-Bus calls
 * and a worker task, then draws the rows. The late answers write their own fields of facts_ on the
 * main thread and draw again. generation_ ties them to the gathering that asked, so an answer from
 * before a reopening or a close is dropped. The user can close the window at any time, so window_
 * must be tested before title_, list_ or copy_ is used.
 */
#include "app/integration_window.h"

#include <gdk/gdkkeysyms.h>

#include <chrono>
#include <utility>

#include "platform/main_thread.h"

namespace kestrin::app {
namespace {

using platform::GObjectPtr;
using Facts = policy::IntegrationFacts;

// Serves as both the bus name and the interface name in the calls below.
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// How long the button reads "Copied" before its own label returns.
constexpr guint kCopiedMs = 2000;

// A verdict label carries kestrin-verdict for the weight and one of the four colour classes from
// verdict_class.
constexpr const char* kStyle =
    ".kestrin-verdict { font-weight: bold; }"
    ".kestrin-verdict-ok { color: #26a269; }"
    ".kestrin-verdict-note { color: #9c6e03; }"
    ".kestrin-verdict-problem { color: #c01c28; }"
    ".kestrin-verdict-unknown { color: #77767b; }"
    ".kestrin-topic { font-weight: bold; }";

// There is no default case, so compilers that check enum switches can point out a verdict added
// later. Until it is handled, such a verdict gets the unknown colour.
const char* verdict_class(policy::Verdict verdict) {
  switch (verdict) {
    case policy::Verdict::kOk:
      return "kestrin-verdict-ok";
    case policy::Verdict::kNote:
      return "kestrin-verdict-note";
    case policy::Verdict::kProblem:
      return "kestrin-verdict-problem";
    case policy::Verdict::kUnknown:
      break;
  }
  return "kestrin-verdict-unknown";
}

// Stands in the report while no answer exists; the reason given tells a missing bus from a pending
// call.
Facts::NotificationServer waiting_for_server(const char* because) {
  Facts::NotificationServer server;
  server.state = Facts::NotificationServer::State::kUnknown;
  server.unknown_because = because;
  return server;
}

// The returned widget is floating: the container it is added to takes ownership.
GtkWidget* label(const std::string& text, const char* style_class = nullptr) {
  GtkWidget* widget = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(widget), 0.0F);
  if (style_class != nullptr) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), style_class);
  }
  return widget;
}

// One D-Bus call of one gathering, owned by the call while it is on its way.
struct ServerCall {
  // Weak, so that a call on its way does not keep the object alive.
  std::weak_ptr<IntegrationWindow> window;
  std::uint64_t generation = 0;
  // Empty until on_information stores the first reply, which waits here for the second.
  platform::GVariantPtr information;
};

}  // namespace

IntegrationWindow::IntegrationWindow(IntegrationWindowDeps deps) : deps_(std::move(deps)) {}

IntegrationWindow::~IntegrationWindow() { shutdown(); }

// A closed window has left window_ null and is built again; one still open is kept, and only its
// facts are gathered anew.
void IntegrationWindow::show() {
  platform::assert_main_thread();
  if (window_ == nullptr) build();
  gather();
  gtk_window_present(GTK_WINDOW(window_));
}

void IntegrationWindow::shutdown() {
  // The worker's check has no cancellable, so only the new generation makes its result stale.
  ++generation_;
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  cancellable_.reset();
  if (copied_timeout_ != 0) g_source_remove(std::exchange(copied_timeout_, 0));
  if (window_ != nullptr) {
    GtkWidget* window = window_;
    // The weak pointer goes first because window_ is cleared by hand here. The destroy handler
    // still runs below, and finds the cancellable and the timeout already gone.
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
    window_ = nullptr;
    gtk_widget_destroy(window);
  }
}

void IntegrationWindow::build() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = window;
  // GTK owns the toplevel, and this resets window_ when the user closes it. The other widget
  // pointers are not reset.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
  gtk_window_set_title(GTK_WINDOW(window), "Desktop Integration");
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(window), 780, 800);
  if (GtkWindow* parent = deps_.parent ? deps_.parent() : nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    // If the parent is destroyed, this window goes too, through the same destroy handler as a
    // close by the user.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  }
  // The provider belongs to the screen and outlives this window, so a window built later must not
  // add a second one.
  if (!styled_) {
    styled_ = true;
    auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window),
                                              GTK_STYLE_PROVIDER(css.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), "Desktop Integration");
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  copy_ = gtk_button_new_with_mnemonic("_Copy Report");
  gtk_style_context_add_class(gtk_widget_get_style_context(copy_), "suggested-action");
  gtk_widget_set_tooltip_text(copy_, "Put the report on the clipboard, for a support request");
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), copy_);
  gtk_window_set_titlebar(GTK_WINDOW(window), header);

  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  g_object_set(content, "margin", 18, nullptr);
  title_ = label("", GTK_STYLE_CLASS_DIM_LABEL);
  gtk_container_add(GTK_CONTAINER(content), title_);
  list_ = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_NONE);
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_container_add(GTK_CONTAINER(frame), list_);
  gtk_container_add(GTK_CONTAINER(content), frame);
  GtkWidget* note = label(
      "Copy Report puts this text on the clipboard, to paste into a support request. It holds "
      "no password, cookie or token, and Kestrin sends it nowhere.",
      GTK_STYLE_CLASS_DIM_LABEL);
  gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
  gtk_container_add(GTK_CONTAINER(content), note);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  // Without horizontal scrolling the long labels have to wrap to the window's width.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scrolled), content);
  gtk_container_add(GTK_CONTAINER(window), scrolled);

  // The window's own widgets live as long as it does, and so do these handlers; the window goes
  // before this object does (shutdown).
  g_signal_connect(copy_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<IntegrationWindow*>(self)->copy_report();
                   }),
                   this);
  g_signal_connect(window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
                     if (event->keyval != GDK_KEY_Escape) return FALSE;
                     // This asks for an ordinary close, whose default handling destroys the window
                     // and so reaches the handler below.
                     gtk_window_close(GTK_WINDOW(widget));
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     // Closed by the user: what is still being asked is dropped.
                     auto* report = static_cast<IntegrationWindow*>(self);
                     ++report->generation_;
                     if (report->cancellable_) g_cancellable_cancel(report->cancellable_.get());
                     if (report->copied_timeout_ != 0) {
                       g_source_remove(std::exchange(report->copied_timeout_, 0));
                     }
                   }),
                   this);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(copy_);
}

// The order matters: facts_ is replaced whole, so the two requests that mark their fields as
// pending must follow it, and render comes last to show those marks. For example, the first show
// makes generation 1 and a second one, with the window still open, makes 2; a late answer carrying
// 1 is then ignored.
void IntegrationWindow::gather() {
  ++generation_;
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  // A cancelled GCancellable stays cancelled, so reusing the old one would fail the new calls at
  // once.
  cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  GdkDisplay* display = window_ != nullptr ? gtk_widget_get_display(window_) : nullptr;
  facts_ = local_integration_facts(deps_.sources ? deps_.sources() : IntegrationSources{}, display);
  ask_notification_server();
  check_connection();
  render();
}

void IntegrationWindow::ask_notification_server() {
  GDBusConnection* bus = deps_.bus ? deps_.bus() : nullptr;
  if (bus == nullptr) {
    facts_.notification_server = waiting_for_server("no session bus");
    return;
  }
  facts_.notification_server = waiting_for_server("waiting for its answer");
  // A reply that is not four strings arrives as an error, like a timeout. Each call has 3000 ms
  // and the second starts after the first, so the line may wait about 6 seconds.
  g_dbus_connection_call(
      bus, kNotificationsName, kNotificationsPath, kNotificationsName, "GetServerInformation",
      nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, kServerTimeoutMs,
      cancellable_.get(), &IntegrationWindow::on_information,
      new ServerCall{.window = weak_from_this(), .generation = generation_, .information = {}});
}

void IntegrationWindow::on_information(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes the call back from GIO, so every early return frees it.
  std::unique_ptr<ServerCall> call(static_cast<ServerCall*>(data));
  platform::GErrorPtr error;
  call->information = platform::GVariantPtr(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  const std::shared_ptr<IntegrationWindow> self = call->window.lock();
  // Catches a reply that had already arrived when its gathering was cancelled, and so carries no
  // cancelled error.
  if (!self || call->generation != self->generation_) return;
  // Without the first answer the capabilities are not asked for; two nulls stand for a server that
  // gave nothing.
  if (!call->information) {
    self->facts_.notification_server = notification_server_facts(nullptr, nullptr);
    self->render();
    return;
  }
  // The matching generation means cancellable_ still belongs to this gathering. Ownership of the
  // call moves on to on_capabilities, and the line keeps saying it is waiting until then.
  g_dbus_connection_call(G_DBUS_CONNECTION(source), kNotificationsName, kNotificationsPath,
                         kNotificationsName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kServerTimeoutMs, self->cancellable_.get(),
                         &IntegrationWindow::on_capabilities, call.release());
}

void IntegrationWindow::on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ServerCall> call(static_cast<ServerCall*>(data));
  platform::GErrorPtr error;
  const platform::GVariantPtr capabilities(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  const std::shared_ptr<IntegrationWindow> self = call->window.lock();
  if (!self || call->generation != self->generation_) return;
  // A failed second call leaves capabilities null, while the first reply is still passed on.
  self->facts_.notification_server =
      notification_server_facts(call->information.get(), capabilities.get());
  self->render();
}

void IntegrationWindow::check_connection() {
  facts_.reachability = Facts::Reachability::kChecking;
  if (deps_.pool == nullptr) return;
  // The worker gets copies of all it needs, because facts_ and deps_ belong to the main thread.
  const bool posted = deps_.pool->post([weak = weak_from_this(), generation = generation_,
                                        check = deps_.connection, root = facts_.app_origin] {
    Facts found;
    // The qualifier is needed: the member of the same name hides the free function.
    app::check_connection(check, root, found);
    platform::post_to_main_thread(weak,
                                  [found = std::move(found), generation](IntegrationWindow& self) {
                                    if (generation != self.generation_) return;
                                    // Only these three fields are copied, so a notification answer
                                    // that came in meanwhile is kept.
                                    self.facts_.route = found.route;
                                    self.facts_.reachability = found.reachability;
                                    self.facts_.check_milliseconds = found.check_milliseconds;
                                    self.render();
                                  });
  });
  // No task will report back, so the pending mark is replaced before gather draws the rows.
  if (!posted) facts_.reachability = Facts::Reachability::kNotChecked;
}

// Draws the whole list from facts_ each time, so the answers may arrive in any order.
void IntegrationWindow::render() {
  if (window_ == nullptr) return;
  gtk_label_set_text(GTK_LABEL(title_), policy::integration_report_title(facts_).c_str());
  // GTK returns a separate list, so destroying the rows does not disturb the walk; the list itself
  // is freed afterwards.
  GList* rows = gtk_container_get_children(GTK_CONTAINER(list_));
  for (GList* row = rows; row != nullptr; row = row->next)
    gtk_widget_destroy(GTK_WIDGET(row->data));
  g_list_free(rows);
  for (const policy::ReportLine& line : policy::integration_report(facts_)) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    g_object_set(row, "margin-start", 14, "margin-end", 14, "margin-top", 8, "margin-bottom", 8,
                 nullptr);
    GtkWidget* verdict = label(std::string(policy::verdict_text(line.verdict)), "kestrin-verdict");
    gtk_style_context_add_class(gtk_widget_get_style_context(verdict), verdict_class(line.verdict));
    // A common width keeps the topics aligned whatever the verdict's length.
    gtk_label_set_width_chars(GTK_LABEL(verdict), 8);
    gtk_widget_set_valign(verdict, GTK_ALIGN_START);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_container_add(GTK_CONTAINER(texts), label(line.topic, "kestrin-topic"));
    GtkWidget* value = label(line.value);
    gtk_label_set_line_wrap(GTK_LABEL(value), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(value), 80);
    gtk_container_add(GTK_CONTAINER(texts), value);
    gtk_container_add(GTK_CONTAINER(row), verdict);
    gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);
    // -1 appends, which keeps the report's order; the list box wraps each box in a row of its own.
    gtk_list_box_insert(GTK_LIST_BOX(list_), row, -1);
  }
  // New widgets start hidden, so the rows must be shown after each rebuild.
  gtk_widget_show_all(list_);
}

// Copies the facts as they stand, including lines still waiting for an answer.
void IntegrationWindow::copy_report() {
  if (window_ == nullptr) return;
  const std::string plain = text();
  gtk_clipboard_set_text(gtk_widget_get_clipboard(window_, GDK_SELECTION_CLIPBOARD), plain.c_str(),
                         static_cast<gint>(plain.size()));
  gtk_button_set_label(GTK_BUTTON(copy_), "Copied");
  // A second click restarts the wait: clicks at 0 and 1500 ms bring the label back at 3500 ms, not
  // at 2000.
  if (copied_timeout_ != 0) g_source_remove(copied_timeout_);
  copied_timeout_ = g_timeout_add(
      kCopiedMs,
      [](gpointer self) -> gboolean {
        auto* report = static_cast<IntegrationWindow*>(self);
        // The source ends with this return, so its id is cleared first; otherwise a later close
        // would try to remove a source that is gone.
        report->copied_timeout_ = 0;
        if (report->copy_ != nullptr && report->window_ != nullptr) {
          // The button was created with a mnemonic, so the underscore again marks the access key.
          gtk_button_set_label(GTK_BUTTON(report->copy_), "_Copy Report");
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace kestrin::app
