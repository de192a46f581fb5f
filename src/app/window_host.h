// What the parts of the program ask of the main window.
//
// Main thread only. A part working on a worker reaches the window through
// platform::post_to_main_thread(std::weak_ptr<WindowHost>, ...), which locks the handle on the
// main thread; when the window is gone by then, nothing happens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace kestrin::app {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Shows, un-minimises and focuses the window, then loads `target` when one is given. An open
  // page dialog is closed first, so that nothing a page shows holds the navigation up.
  virtual void focus(const std::optional<url::Url>& target) = 0;

  // Loads `target` in the window as it is, without bringing it forward (for what the program
  // does on its own, such as leaving the offline page once the network is back).
  virtual void open(const url::Url& target) = 0;

  // Loads the packaged offline page (for a page load that never ends).
  virtual void show_offline_page() = 0;
  // Whether the window shows the packaged offline page (its committed document).
  virtual bool showing_offline_page() const = 0;

  // The address of the document the window shows (committed, not one still loading); nothing
  // before the first document has committed.
  virtual std::optional<std::string> address() const = 0;

  // Runs `script` in the page's own world without waiting for it; a failure is ignored.
  virtual void run_script(std::string_view script) = 0;

  // Hides the window (it comes back through focus).
  virtual void hide() = 0;

  // Opens the print dialog for the page, without waiting for it; one dialog at a time (asked
  // again while it is open, the window comes forward). The error texts are the page's:
  // "Print could not be opened.".
  virtual Result<void, std::string> print() = 0;
};

}  // namespace kestrin::app
