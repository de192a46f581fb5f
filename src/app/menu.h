// The application menu: the menu bar with every item and shortcut, and the actions behind the
// shell's own items. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "policy/hosts.h"
#include "runtime/locked.h"
#include "url/url.h"

namespace kestrin::app {

// Edit ▸ Find…, Find Next and Find Previous.
enum class FindCommand : std::uint8_t { kFind, kNext, kPrevious };

// What the menu needs from the rest of the application.
class MenuHost {
 public:
  virtual ~MenuHost() = default;

  // The main window's page zoom factor.
  virtual runtime::Locked<double>& zoom() = 0;
  virtual const policy::Hosts& hosts() const = 0;
  virtual std::string_view app_id() const = 0;
  // The main window and its web view; null when the window does not exist.
  virtual GtkWindow* main_window() = 0;
  virtual WebKitWebView* main_web_view() = 0;
  // Shows, un-minimises and focuses the main window, then loads `target` when given.
  virtual void focus(std::optional<url::Url> target) = 0;
  // Hands an address to the default browser or mail program; false when that failed.
  virtual bool open_external(std::string_view uri) = 0;
  // File ▸ Print…: the print dialog for the page.
  virtual void print() = 0;
  // Help ▸ Check for Updates…
  virtual void check_updates(bool user_requested) = 0;
  // Enable Notifications…: the notification settings when the user switched them off, else the
  // permission request.
  virtual void start_notification_task() = 0;
  // Ends the program (after closing what would hold the end up).
  virtual void quit() = 0;
  // Edit ▸ Find…, Find Next, Find Previous: the main window's find bar.
  virtual void find(FindCommand command) = 0;
  // Edit ▸ Check Spelling While Typing: whether spell checking is on, and switching it (the
  // choice is remembered).
  virtual bool spell_checking() const = 0;
  virtual void set_spell_checking(bool on) = 0;
  // Help ▸ Desktop Integration…: the window with the desktop integration report.
  virtual void show_integration_report() = 0;
};

// Builds the menu bar of the application (actions "app.<identifier>" with their accelerators)
// and installs it on `app`. The host must outlive the application.
Result<void, std::string> install_menu(GtkApplication* app, MenuHost& host);

}  // namespace kestrin::app
