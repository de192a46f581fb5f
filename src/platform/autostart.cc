#include "platform/autostart.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <optional>

#include "platform/gobject_ptr.h"
#include "policy/desktop_files.h"

namespace kestrin::platform {
namespace {

// The name the autostart entry gives the application.
constexpr std::string_view kAppName = "Kestrin";

// An application id becomes a file name: it may not leave the autostart folder.
bool usable_id(std::string_view app_id) {
  return !app_id.empty() && app_id != "." && app_id != ".." &&
         app_id.find('/') == std::string_view::npos && app_id.find('\0') == std::string_view::npos;
}

std::string autostart_dir() {
  const GCharPtr dir(g_build_filename(g_get_user_config_dir(), "autostart", nullptr));
  return std::string(dir.view());
}

// The path of this very program, as the kernel reports it.
std::optional<std::string> own_executable() {
  GErrorPtr error;
  const GCharPtr target(g_file_read_link("/proc/self/exe", error.out()));
  if (!target) {
    return std::nullopt;
  }
  return std::string(target.view());
}

}  // namespace

std::string autostart_entry_path(std::string_view app_id) {
  const std::string file = std::string(app_id) + ".desktop";
  const std::string dir = autostart_dir();
  const GCharPtr path(g_build_filename(dir.c_str(), file.c_str(), nullptr));
  return std::string(path.view());
}

bool autostart_is_on(std::string_view app_id) {
  if (!usable_id(app_id)) {
    return false;
  }
  const std::string path = autostart_entry_path(app_id);
  gchar* raw_contents = nullptr;
  gsize length = 0;
  GErrorPtr error;
  const gboolean read = g_file_get_contents(path.c_str(), &raw_contents, &length, error.out());
  const GCharPtr contents(raw_contents);
  if (!read) {
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      return policy::autostart_enabled(std::nullopt);
    }
    return false;  // there but unreadable: cannot tell, which counts as off
  }
  return policy::autostart_enabled(std::string_view(contents.get(), length));
}

bool set_autostart(std::string_view app_id, bool on) {
  if (!usable_id(app_id)) {
    return false;
  }
  const std::string path = autostart_entry_path(app_id);
  if (!on) {
    return g_unlink(path.c_str()) == 0 || errno == ENOENT;
  }
  const std::optional<std::string> exec = own_executable();
  if (!exec) {
    return false;
  }
  if (g_mkdir_with_parents(autostart_dir().c_str(), 0700) != 0) {
    return false;
  }
  const std::string entry = policy::autostart_entry(*exec, kAppName, app_id);
  // CONSISTENT: written to a temporary file beside the entry, flushed, then renamed over it, so
  // the session never reads half an entry.
  GErrorPtr error;
  return g_file_set_contents_full(path.c_str(), entry.data(), static_cast<gssize>(entry.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, error.out()) != FALSE;
}

}  // namespace kestrin::platform
