// Spell checking of the page's text fields: misspelled words underlined as the user types, with
// the dictionary's suggestions in the page's context menu (WebKit's own, through Enchant).
//
// On unless the user switched it off (Edit ▸ Check Spelling While Typing): then nothing is
// underlined and the context menu offers no spelling items (WebKit would still offer the
// dictionary's guesses for the word under the pointer). The choice is kept in the data folder
// (`spell-checking`) and read at start. The dictionaries are those of the user's
// languages (the locale, as GLib reads it) that are installed, or English when none is.
//
// Main thread only; the file is written on a worker.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "runtime/serial_queue.h"
#include "runtime/thread_pool.h"

namespace kestrin::app {

// Gives `context` the dictionaries of the user's languages that are installed, or English when
// none is, and returns them ("en_US" …; empty when none is installed). The dictionaries are
// WebKit's own choice for the whole process. Main thread.
std::vector<std::string> choose_dictionaries(WebKitWebContext* context);

class SpellChecking {
 public:
  // The file of the choice in the data folder.
  static constexpr const char* kFileName = "spell-checking";

  // `data_dir`: the application's data folder; empty for a copy that keeps no files (self-check
  // mode), which starts with spell checking on and remembers nothing. `pool` writes the file and
  // must outlive every write posted to it.
  SpellChecking(runtime::ThreadPool& pool, std::string data_dir);
  SpellChecking(const SpellChecking&) = delete;
  SpellChecking& operator=(const SpellChecking&) = delete;

  // Reads the user's choice; a file that is missing or not valid leaves it on.
  void load_state();

  // Gives `context` (the program's web context) the dictionaries and the switch, and follows
  // the context menus of `view` (its one web view). The dictionaries are chosen here, once. Both
  // must outlive this, or shutdown() come first.
  void attach(WebKitWebContext* context, WebKitWebView* view);
  // Lets go of the web context and the view. Idempotent.
  void shutdown();

  bool enabled() const { return enabled_; }
  // Switches spell checking on or off in the web context (the page's underlines go with it) and
  // saves the choice.
  void set_enabled(bool on);

  // The dictionaries in use ("en_US" …), once attached; empty when none is installed.
  const std::vector<std::string>& languages() const { return languages_; }

 private:
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);

  std::string data_dir_;
  platform::ScopedSignal context_menu_;
  std::shared_ptr<runtime::SerialQueue> files_;
  WebKitWebContext* context_ = nullptr;  // not owned; the main window's, which outlives this
  bool enabled_ = true;
  std::vector<std::string> languages_;
};

}  // namespace kestrin::app
