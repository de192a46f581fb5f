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

void write(GLogLevelFlags level, const char* priority, std::string_view text) {
  {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.function) s.function(text);
  }
  const std::string message(text);
  const GLogField fields[] = {
      {"GLIB_DOMAIN", "kestrin", -1},
      {"PRIORITY", priority, -1},
      {"MESSAGE", message.c_str(), -1},
  };
  g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
}

}  // namespace

void line(std::string_view text) { write(G_LOG_LEVEL_DEBUG, "7", text); }

void warning_line(std::string_view text) { write(G_LOG_LEVEL_WARNING, "4", text); }

void set_sink_for_testing(std::function<void(std::string_view)> function) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.function = std::move(function);
}

}  // namespace kestrin::log
