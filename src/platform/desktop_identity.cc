#include "platform/desktop_identity.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "base/log.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "policy/bundle.h"

namespace kestrin::platform {
namespace {

// Adds `dir` to the default icon theme's search path unless it is there already (a copy
// installed under /usr finds /usr/share/icons anyway).
void add_icon_dir(const std::string& dir) {
  if (!g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) return;
  GtkIconTheme* theme = gtk_icon_theme_get_default();  // owned by the screen
  if (theme == nullptr) return;
  gchar** raw_path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &raw_path, &count);
  const GStrvPtr path(raw_path);
  for (gint i = 0; i < count; ++i) {
    if (dir == path.get()[i]) return;
  }
  gtk_icon_theme_append_search_path(theme, dir.c_str());
}

}  // namespace

void use_desktop_identity(std::string_view app_id, std::string_view product,
                          std::string_view program_path) {
  assert_main_thread();
  const std::string id(app_id);
  // WM_CLASS is (program name, program class); GTK takes the name from argv[0] and the class
  // from it capitalised unless told otherwise.
  g_set_prgname(id.c_str());
  gdk_set_program_class(id.c_str());
  if (g_get_application_name() == nullptr ||
      std::string_view(g_get_application_name()) != product) {
    g_set_application_name(std::string(product).c_str());
  }
  if (const std::optional<std::string> icons = policy::bundle_icon_dir(program_path)) {
    add_icon_dir(*icons);
  }
  gtk_window_set_default_icon_name(id.c_str());
}

std::string application_icon_file(std::string_view app_id) {
  assert_main_thread();
  constexpr gint kSize = 256;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr) return {};
  const std::string id(app_id);
  const auto info =
      GObjectPtr<GtkIconInfo>::adopt(gtk_icon_theme_lookup_icon(theme, id.c_str(), kSize, {}));
  if (!info) return {};
  const gchar* file = gtk_icon_info_get_filename(info.get());
  // A file of the theme, never one of GTK's built-in resources.
  if (file == nullptr || !g_path_is_absolute(file)) return {};
  return file;
}

void use_desktop_identity(std::string_view app_id, std::string_view product) {
  GErrorPtr error;
  const GCharPtr program(g_file_read_link("/proc/self/exe", error.out()));
  if (!program) log::debug("update: the program's own path is unknown: ", error.message());
  use_desktop_identity(app_id, product, program.view());
}

}  // namespace kestrin::platform
