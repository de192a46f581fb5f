/*
 * Keeps the user's spell-checking choice and applies it to WebKit's web context and to the page's
 * context menu. load_state() has to run before attach(), which hands the context whatever the
 * switch holds at that time. Afterwards set_enabled() changes the switch, the context and the
 * saved file together, while the menu handler reads the switch each time a menu opens. The
 * dictionaries are picked separately from the switch, so they are in place even when checking
 * starts switched off.
 */
#include "app/spell_checking.h"

#include <glib.h>

#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "platform/main_thread.h"
#include "policy/spelling.h"

namespace kestrin::app {
namespace {

// Asks the web context for `languages` and returns the ones it found a dictionary for.
std::vector<std::string> use_dictionaries(WebKitWebContext* context,
                                          const std::vector<std::string>& languages) {
  // WebKit takes a null-terminated array, so one language gives two entries. The pointers lead
  // into `languages`, which has to stay unchanged until the call returns.
  std::vector<const char*> names;
  names.reserve(languages.size() + 1);
  for (const std::string& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, names.data());
  std::vector<std::string> loaded;
  // Owned by the context.
  if (const gchar* const* in_use = webkit_web_context_get_spell_checking_languages(context)) {
    // The strings are copied because the list belongs to the context and a later change of
    // languages may replace it.
    for (; *in_use != nullptr; ++in_use) loaded.emplace_back(*in_use);
  }
  return loaded;
}

// Goes by the stock action, not the label, which is translated. Separators are not matched here;
// the menu handler deals with them.
bool is_spelling_item(WebKitContextMenuItem* item) {
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<std::string> choose_dictionaries(WebKitWebContext* context) {
  platform::assert_main_thread();
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    names.emplace_back(*name);
  }
  // An empty list would let WebKit pick a dictionary of its own: the user's languages only when
  // there are any, else English.
  std::vector<std::string> languages;
  const std::vector<std::string> wanted = policy::spelling_languages(names);
  // What counts is what WebKit loaded, not what was asked for: wanted languages without a
  // dictionary leave this empty and lead on to the fallbacks.
  if (!wanted.empty()) languages = use_dictionaries(context, wanted);
  // Fallbacks are tried one at a time and the first that loads ends the search, so at most one
  // request's result is kept.
  for (const std::string_view fallback : policy::kFallbackSpellingLanguages) {
    if (!languages.empty()) break;
    languages = use_dictionaries(context, {std::string(fallback)});
  }
  return languages;
}

SpellChecking::SpellChecking(runtime::ThreadPool& pool, std::string data_dir)
    : data_dir_(std::move(data_dir)), files_(std::make_shared<runtime::SerialQueue>(pool)) {}

void SpellChecking::load_state() {
  platform::assert_main_thread();
  // Without a data folder the switch keeps its default, on.
  if (data_dir_.empty()) return;
  const std::optional<std::string> text = files::read_small_file(data_dir_ + "/" + kFileName, 64);
  if (!text) return;
  if (const std::optional<bool> choice = policy::read_spell_checking_choice(*text)) {
    enabled_ = *choice;
  } else {
    log::debug("spelling: the file ", kFileName, " is not valid; spell checking stays on");
  }
}

void SpellChecking::attach(WebKitWebContext* context, WebKitWebView* view) {
  platform::assert_main_thread();
  context_ = context;
  context_menu_ = platform::ScopedSignal(view, "context-menu",
                                         G_CALLBACK(&SpellChecking::on_context_menu), this);
  languages_ = choose_dictionaries(context);
  if (languages_.empty()) {
    log::debug("spelling: no dictionary is installed for the user's languages or English");
  }
  webkit_web_context_set_spell_checking_enabled(context, enabled_ ? TRUE : FALSE);
}

void SpellChecking::shutdown() {
  // The signal carries a bare pointer to this object, so it must be disconnected before the object
  // goes. With the context cleared, set_enabled() still saves the choice but no longer calls
  // WebKit.
  context_menu_.disconnect();
  context_ = nullptr;
}

gboolean SpellChecking::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult*, gpointer data) {
  if (static_cast<SpellChecking*>(data)->enabled_) return FALSE;
  // Switched off: the spelling items go, and with them the separator that followed them.
  std::vector<WebKitContextMenuItem*> remove;
  // Only a separator directly after a spelling item goes. In guess, learn, separator, copy,
  // separator, the first three are removed and the last two stay.
  bool after_spelling = false;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (is_spelling_item(entry)) {
      remove.push_back(entry);
      after_spelling = true;
    } else if (after_spelling && webkit_context_menu_item_is_separator(entry)) {
      remove.push_back(entry);
      after_spelling = false;
    } else {
      after_spelling = false;
    }
  }
  // Removal waits until the walk is over, because taking an item out would change the list being
  // walked.
  for (WebKitContextMenuItem* item : remove) webkit_context_menu_remove(menu, item);
  return FALSE;  // the menu shows, without them
}

void SpellChecking::set_enabled(bool on) {
  platform::assert_main_thread();
  enabled_ = on;
  if (context_ != nullptr)
    webkit_web_context_set_spell_checking_enabled(context_, on ? TRUE : FALSE);
  if (data_dir_.empty()) return;
  // The task owns its path and text and touches no member, so it does not depend on this object
  // when it runs on a worker.
  files_->post(
      [path = data_dir_ + "/" + kFileName, text = policy::write_spell_checking_choice(on)] {
        if (!files::write_file_replacing(path, text)) {
          log::warning("spelling: the file ", SpellChecking::kFileName, " could not be written");
        }
      });
}

}  // namespace kestrin::app
