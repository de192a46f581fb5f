/*
 * Hands each line first to an optional test sink, then to GLib. The sink lives in one shared
 * object, and its mutex covers both setting and calling it.
 */
#include "base/log.h"

#include <glib.h>

#include <mutex>
#include <utility>

namespace kestrin::log {
namespace {

struct Sink {
  std::mutex mutex;
  std::function<void(std::string_view)> function;  // guarded by mutex
};

Sink& sink() {
  static Sink* const shared = new Sink;  // never destroyed: lines may come until the very end
  return *shared;
}

}  // namespace

void line(Level level, std::string_view text) {
  {
    Sink& s = sink();
    // Held while the sink runs, so a sink must not log: std::mutex is not recursive.
    std::lock_guard lock(s.mutex);
    if (s.function) s.function(text);
  }
  // A string_view need not end in NUL, but length -1 makes GLib read up to one.
  const std::string message(text);
  const GLogField fields[] = {
      {"GLIB_DOMAIN", "kestrin", -1},
      {"PRIORITY", level == Level::kWarning ? "4" : "7", -1},
      {"MESSAGE", message.c_str(), -1},
  };
  g_log_structured_array(level == Level::kWarning ? G_LOG_LEVEL_WARNING : G_LOG_LEVEL_DEBUG, fields,
                         G_N_ELEMENTS(fields));
}

void use_stderr() { g_log_writer_default_set_use_stderr(TRUE); }

void set_sink_for_testing(std::function<void(std::string_view)> function) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.function = std::move(function);
}

}  // namespace kestrin::log
